/*
 * Runs the hub on a background thread, started by the constructor, and appends each record it
 * hands out to a list. mutex_ guards both the list and the stop flag. Each arrival wakes a waiting
 * test, which checks its condition against the whole list, so records that came before the wait
 * count too.
 */
#include "tests/hub/support/EventCollector.h"

namespace hubtest {

EventCollector::EventCollector(zizidu::Hub& hub)
    : hub_(hub)
{
    thread_ = std::thread([this] {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopping_)
                    return;
            }
            hub_.run(10, [this](const zizidu::Event& record) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    events_.push_back(record);
                }
                arrived_.notify_all();
                std::lock_guard<std::mutex> lock(mutex_);
                return !stopping_;
            });
        }
    });
}

EventCollector::~EventCollector()
{
    // The thread uses the members, so it has to be joined before they are destroyed.
    stop();
}

void EventCollector::stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    // False on a second call, such as the destructor's after an explicit stop().
    if (thread_.joinable())
        thread_.join();
}

bool EventCollector::waitUntil(const Predicate& predicate, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate runs with mutex_ held, so it must not call events() or stop(), which lock it
    // again.
    return arrived_.wait_for(lock, timeout, [&] { return predicate(events_); });
}

long EventCollector::waitForType(zizidu_event_type_t type, std::size_t from, std::chrono::milliseconds timeout)
{
    long index = -1;
    waitUntil(
        [&](const std::vector<zizidu::Event>& events) {
            for (std::size_t i = from; i < events.size(); ++i) {
                if (events[i].type() == type) {
                    // Stays valid after the lock is released, because records are only ever
                    // appended.
                    index = static_cast<long>(i);
                    return true;
                }
            }
            return false;
        },
        timeout);
    return index;
}

std::vector<zizidu::Event> EventCollector::events() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::vector<zizidu_event_type_t> typesOf(const std::vector<zizidu::Event>& events, std::size_t from)
{
    std::vector<zizidu_event_type_t> types;
    for (std::size_t i = from; i < events.size(); ++i)
        types.push_back(events[i].type());
    return types;
}

} // namespace hubtest
