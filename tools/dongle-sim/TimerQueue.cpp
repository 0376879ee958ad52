/*
 * Keeps one-shot callbacks ordered by deadline and runs those that are due when the loop asks. Two
 * maps change together: one sorted by deadline and id, so equal deadlines run in the order they
 * were scheduled, and one from id to deadline, which lets cancel() rebuild the sorted key.
 */
#include "tools/dongle-sim/TimerQueue.h"

#include <limits>
#include <time.h>

namespace vavsim {

std::int64_t TimerQueue::nowUs()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

TimerQueue::Id TimerQueue::at(std::int64_t whenUs, std::function<void()> callback)
{
    const Id id = nextId_++;
    byTime_.emplace(std::make_pair(whenUs, id), std::move(callback));
    whenById_.emplace(id, whenUs);
    return id;
}

TimerQueue::Id TimerQueue::after(std::int64_t delayUs, std::function<void()> callback)
{
    return at(nowUs() + delayUs, std::move(callback));
}

void TimerQueue::cancel(Id id)
{
    auto found = whenById_.find(id);
    if (found == whenById_.end())
        return;
    byTime_.erase(std::make_pair(found->second, id));
    whenById_.erase(found);
}

std::int64_t TimerQueue::nextDeadline() const
{
    return byTime_.empty() ? std::numeric_limits<std::int64_t>::max() : byTime_.begin()->first.first;
}

void TimerQueue::runDue()
{
    const std::int64_t now = nowUs();
    // Timers scheduled by a callback for "now" run in the next round, so a
    // periodic task that has fallen behind cannot starve the loop.
    const Id lastExisting = nextId_ - 1;
    for (auto it = byTime_.begin(); it != byTime_.end() && it->first.first <= now;) {
        // With nextId_ at 5 on entry, a timer added by a callback gets id 5, above lastExisting 4,
        // and is passed over.
        if (it->first.second > lastExisting) {
            ++it;
            continue;
        }
        // Taken out of both maps before it runs, so the callback may schedule or cancel timers,
        // its own id included. The scan then restarts from the front, because the callback may
        // have changed the map.
        auto callback = std::move(it->second);
        whenById_.erase(it->first.second);
        byTime_.erase(it);
        callback();
        it = byTime_.begin();
    }
}

} // namespace vavsim
