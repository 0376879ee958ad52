#pragma once

#include <chrono>
#include <thread>

namespace vavtest {

// Polls `predicate` until it holds or `timeout` has passed; returns its last
// value. For state that offers nothing to wait on (no future, no condition
// variable, no signal).
template <typename Predicate>
bool eventually(Predicate&& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return predicate();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

} // namespace vavtest
