#pragma once

#include "ble/Event.h"
#include "common/ConcurrentQueue.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace libble {
namespace ble11x {
namespace test {

// Takes transport events off a queue on the test's thread and keeps every one
// it took, so that a test can wait for one and then look at all of them.
class EventWaiter {
public:
    using Predicate = std::function<bool(const Event&)>;

    explicit EventWaiter(ConcurrentQueue<Event>& queue);

    // The first event taken from now on that satisfies `predicate`, or nothing
    // when none arrives within `timeout`.
    std::optional<Event> waitFor(const Predicate& predicate, std::chrono::milliseconds timeout);
    std::optional<Event> waitFor(EventType type, std::chrono::milliseconds timeout);
    // Takes what is queued now.
    void drain();

    const std::vector<Event>& seen() const { return seen_; }
    std::size_t count(EventType type) const;

private:
    ConcurrentQueue<Event>& queue_;
    std::vector<Event> seen_;
};

} // namespace test
} // namespace ble11x
} // namespace libble
