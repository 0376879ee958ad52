/*
 * Takes events off a queue until one matches or a deadline passes, and appends each one taken to a
 * history. Events passed over by one wait are not offered to a later one; they remain only in that
 * history, which count() searches.
 */
#include "tests/ble/ble11x/EventWaiter.h"

#include <algorithm>

namespace libble {
namespace ble11x {
namespace test {

EventWaiter::EventWaiter(ConcurrentQueue<Event>& queue)
    : queue_(queue)
{
}

std::optional<Event> EventWaiter::waitFor(const Predicate& predicate, std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    std::optional<Event> found;
    while (!found) {
        // The cast truncates, so less than 1 ms left ends the wait, and a zero timeout takes
        // nothing, even from a filled queue. Recomputing this each round stops non-matching events
        // from extending the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        queue_.run(static_cast<std::uint32_t>(left.count()), [&](const Event& event) {
            seen_.push_back(event);
            if (predicate(event))
                found = event;
            return !found;
        });
    }
    return found;
}

std::optional<Event> EventWaiter::waitFor(EventType type, std::chrono::milliseconds timeout)
{
    return waitFor([type](const Event& event) { return event.type() == type; }, timeout);
}

void EventWaiter::drain()
{
    while (queue_.size() != 0) {
        queue_.run(1, [this](const Event& event) {
            seen_.push_back(event);
            return true;
        });
    }
}

std::size_t EventWaiter::count(EventType type) const
{
    return static_cast<std::size_t>(
        std::count_if(seen_.begin(), seen_.end(), [type](const Event& event) { return event.type() == type; }));
}

} // namespace test
} // namespace ble11x
} // namespace libble
