#pragma once

#include <boost/system/error_code.hpp>

#include <chrono>
#include <functional>

namespace libble {
namespace ble11x {

// A one-shot deadline timer on an I/O context. A new timer has no deadline: its
// waits never end until a deadline is set, and expiresFromNow() then returns
// std::chrono::microseconds::max().
class ITimer {
public:
    using WaitHandler = std::function<void(const boost::system::error_code&)>;
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~ITimer() = default;

    // The time on the clock the deadlines are measured on. Cheap: no system
    // call, so it may be read for every packet.
    virtual TimePoint now() const = 0;

    // Time left until the deadline (negative once it has passed).
    virtual std::chrono::microseconds expiresFromNow() const = 0;
    // Sets a new deadline `duration` from now. Pending waits end with
    // boost::asio::error::operation_aborted.
    virtual void expiresFromNow(std::chrono::microseconds duration) = 0;
    // Pending waits end with boost::asio::error::operation_aborted.
    virtual void cancel() = 0;
    // The handler runs on the I/O thread when the deadline is reached (no
    // error) or the wait is cancelled.
    virtual void asyncWait(WaitHandler handler) = 0;
};

} // namespace ble11x
} // namespace libble
