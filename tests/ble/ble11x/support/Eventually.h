#pragma once

#include <chrono>
#include <thread>

namespace libble {
namespace ble11x {
namespace test {

// Polls `predicate` until it holds or `timeout` has passed; returns its last
// value. For conditions that no future or condition variable announces.
template <typename Predicate>
bool eventually(Predicate&& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return predicate();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace test
} // namespace ble11x
} // namespace libble
