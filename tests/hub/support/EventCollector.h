#pragma once

#include "hub/Event.h"
#include "hub/Hub.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace hubtest {

// Drains a hub's queue on a thread of its own, as an application would, and
// lets a test wait until the records it expects have arrived. Stop it (or
// let it go out of scope) before the hub goes.
class EventCollector {
public:
    using Predicate = std::function<bool(const std::vector<zizidu::Event>&)>;

    explicit EventCollector(zizidu::Hub& hub);
    ~EventCollector();

    void stop();
    // True once `predicate` holds for the records so far; false when the
    // deadline passes first.
    bool waitUntil(const Predicate& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Waits for a record of `type` after the first `from` records; returns
    // its index, or -1.
    long waitForType(zizidu_event_type_t type, std::size_t from = 0,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<zizidu::Event> events() const;

private:
    zizidu::Hub& hub_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<zizidu::Event> events_;
    bool stopping_ = false;
    std::thread thread_;
};

// Types of `events` from index `from` on.
std::vector<zizidu_event_type_t> typesOf(const std::vector<zizidu::Event>& events, std::size_t from = 0);

} // namespace hubtest
