/*
 * Schedules callbacks on an io_context: set the deadline first, then wait, because moving the
 * deadline aborts waits already pending.
 */
#pragma once

#include "ble/ble11x/ITimer.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace libble {
namespace ble11x {

// ITimer over a boost.asio steady (monotonic) timer.
class AsioTimer : public ITimer {
public:
    explicit AsioTimer(boost::asio::io_context& io);

    TimePoint now() const override;
    // Negative once the deadline has passed; microseconds::max() while none is set.
    std::chrono::microseconds expiresFromNow() const override;
    void expiresFromNow(std::chrono::microseconds duration) override;
    void cancel() override;
    void asyncWait(WaitHandler handler) override;

private:
    boost::asio::steady_timer timer_;
};

} // namespace ble11x
} // namespace libble
