#pragma once

#include "ble/ble11x/ITimer.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace libble {
namespace ble11x {
namespace test {

class ManualTimer;

// Virtual time for tests, plus the queue of ready completions that stands in for
// an I/O thread: everything runs on the thread that calls runReady() or
// advance(), nothing runs by itself.
class ManualClock {
public:
    using Duration = std::chrono::microseconds;

    // Virtual time since the clock was made.
    Duration now() const;

    // Queues `function` to run at the next runReady() or advance(); any thread.
    void post(std::function<void()> function);
    // Runs queued functions, also those queued meanwhile, until none is left.
    // Returns how many ran.
    std::size_t runReady();
    // Runs what is ready, then fires the waits that fall due within `duration`
    // in deadline order (timers in the order they were waited on), each at its
    // own deadline and followed by runReady(); ends at now() + duration.
    void advance(Duration duration);
    // How many timer waits have been started on this clock so far.
    std::uint64_t waitsStarted() const;

private:
    friend class ManualTimer;
    struct Wait {
        Duration deadline;
        std::uint64_t order;
        const ManualTimer* timer;
        ITimer::WaitHandler handler;
    };

    void addWait(const ManualTimer* timer, Duration deadline, ITimer::WaitHandler handler);
    std::vector<ITimer::WaitHandler> takeWaits(const ManualTimer* timer);

    mutable std::mutex mutex_;
    Duration now_{ 0 };
    std::deque<std::function<void()>> ready_;
    std::vector<Wait> waits_;
    std::uint64_t nextOrder_ = 0;
};

} // namespace test
} // namespace ble11x
} // namespace libble
