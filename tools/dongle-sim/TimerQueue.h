#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>

namespace vavsim {

// Deadlines of the simulator's single-threaded loop, on the monotonic clock in
// microseconds. Callbacks run from runDue(), never from inside at() or after().
class TimerQueue {
public:
    using Id = std::uint64_t;

    static std::int64_t nowUs();

    Id at(std::int64_t whenUs, std::function<void()> callback);
    Id after(std::int64_t delayUs, std::function<void()> callback);
    // Cancelling an id that already ran or was cancelled is harmless; 0 is never an id.
    void cancel(Id id);

    // The earliest deadline, or INT64_MAX when nothing is scheduled.
    std::int64_t nextDeadline() const;
    void runDue();

private:
    std::map<std::pair<std::int64_t, Id>, std::function<void()>> byTime_;
    std::unordered_map<Id, std::int64_t> whenById_;
    Id nextId_ = 1;
};

} // namespace vavsim
