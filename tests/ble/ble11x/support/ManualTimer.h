#pragma once

#include "ble/ble11x/ITimer.h"

#include "tests/ble/ble11x/support/ManualClock.h"

#include <mutex>

namespace libble {
namespace ble11x {
namespace test {

// An ITimer on a ManualClock. A wait ends when advance() reaches the deadline;
// a cancelled wait's handler (operation_aborted) is queued on the clock, as
// asio would post it. Destroying the timer drops its waits without a call.
class ManualTimer : public ITimer {
public:
    explicit ManualTimer(ManualClock& clock);
    ~ManualTimer() override;

    // Virtual time, counted from the steady clock's epoch.
    TimePoint now() const override;
    std::chrono::microseconds expiresFromNow() const override;
    void expiresFromNow(std::chrono::microseconds duration) override;
    void cancel() override;
    void asyncWait(WaitHandler handler) override;

private:
    ManualClock& clock_;
    mutable std::mutex mutex_;
    bool hasDeadline_ = false;
    ManualClock::Duration deadline_{ 0 };
};

} // namespace test
} // namespace ble11x
} // namespace libble
