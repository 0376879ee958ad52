/*
 * Holds a queue of ready functions and a list of timer waits, both under one mutex, and runs them
 * on the caller's thread. ManualTimer adds waits and takes them back to cancel them, while
 * advance() fires those that fall due. Callbacks run with the mutex released, so they can post,
 * start waits or cancel them.
 */
#include "tests/ble/ble11x/support/ManualClock.h"

#include <algorithm>

namespace libble {
namespace ble11x {
namespace test {

ManualClock::Duration ManualClock::now() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
}

void ManualClock::post(std::function<void()> function)
{
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.push_back(std::move(function));
}

// Pops one function at a time, so one posted by a running function runs in this same call. A
// function that always posts itself again would keep it from returning.
std::size_t ManualClock::runReady()
{
    std::size_t count = 0;
    for (;;) {
        std::function<void()> function;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (ready_.empty())
                return count;
            function = std::move(ready_.front());
            ready_.pop_front();
        }
        function();
        ++count;
    }
}

void ManualClock::advance(Duration duration)
{
    Duration target;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Fixed before anything runs. From 100, advancing by 50 fires a wait at 120, leaves one at
        // 160 pending and ends at 150.
        target = now_ + duration;
    }
    // Functions queued earlier run at the old time and may start waits that fall due in this
    // advance.
    runReady();
    for (;;) {
        ITimer::WaitHandler handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto due = std::min_element(waits_.begin(), waits_.end(), [](const Wait& a, const Wait& b) {
                return a.deadline != b.deadline ? a.deadline < b.deadline : a.order < b.order;
            });
            if (due == waits_.end() || due->deadline > target)
                break;
            // Keeps time from running backwards if a deadline is already behind it.
            now_ = std::max(now_, due->deadline);
            handler = std::move(due->handler);
            waits_.erase(due);
        }
        handler(boost::system::error_code());
        // Runs the handler's follow-up work at this deadline, before the next search. A timer that
        // restarts itself every 10 therefore fires five times in an advance of 50.
        runReady();
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ = target;
    }
    runReady();
}

// The order counter doubles as the count. It grows only in addWait(), so a wait whose deadline had
// already passed is not included.
std::uint64_t ManualClock::waitsStarted() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return nextOrder_;
}

void ManualClock::addWait(const ManualTimer* timer, Duration deadline, ITimer::WaitHandler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    waits_.push_back({ deadline, nextOrder_++, timer, std::move(handler) });
}

// Hands the handlers back in the order their waits began and calls none of them, leaving the
// caller to post or drop them outside the lock.
std::vector<ITimer::WaitHandler> ManualClock::takeWaits(const ManualTimer* timer)
{
    std::vector<ITimer::WaitHandler> handlers;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = waits_.begin(); it != waits_.end();) {
        if (it->timer == timer) {
            handlers.push_back(std::move(it->handler));
            it = waits_.erase(it);
        } else {
            ++it;
        }
    }
    return handlers;
}

} // namespace test
} // namespace ble11x
} // namespace libble
