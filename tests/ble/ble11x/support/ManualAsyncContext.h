#pragma once

#include "ble/ble11x/IAsyncContext.h"

#include "tests/ble/ble11x/support/FakeSerialPort.h"
#include "tests/ble/ble11x/support/ManualClock.h"
#include "tests/ble/ble11x/support/ManualTimerFactory.h"

#include <memory>
#include <mutex>

namespace libble {
namespace ble11x {
namespace test {

// An IAsyncContext whose "I/O thread" is the test: posted functions and
// completions run only inside runPending() and advance(), on the calling
// thread. Timers run on the virtual clock; serial ports are FakeSerialPorts.
class ManualAsyncContext : public IAsyncContext {
public:
    ManualAsyncContext();

    std::unique_ptr<ISerialPort> createSerialPort() override;
    std::unique_ptr<ITimer> createTimer() override;
    void post(std::function<void()> function) override;

    // Runs everything posted, also what that posts, until nothing is left.
    std::size_t runPending();
    // Moves virtual time forward, firing due timers in order (ManualClock::advance).
    void advance(ManualClock::Duration duration);
    ManualClock& clock() { return clock_; }

    // The port behind the last createSerialPort() (null before the first).
    // When the owner drops its port, the fake is abandoned: its pending
    // completions are never called.
    std::shared_ptr<FakeSerialPort> serialPort() const;

private:
    ManualClock clock_;
    ManualTimerFactory timers_;
    mutable std::mutex mutex_;
    std::shared_ptr<FakeSerialPort> lastPort_;
};

} // namespace test
} // namespace ble11x
} // namespace libble
