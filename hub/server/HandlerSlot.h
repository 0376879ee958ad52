#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zizidu_server {

// One application callback that may be replaced or withdrawn while another
// thread is calling it. Replacing it (with a new callback or none) returns
// only once no call of an earlier one is still running on another thread,
// so the caller may free whatever the old callback used. A call from inside
// the callback itself does not wait for itself. Calls take no lock while the
// callback runs.
template <typename... Args>
class HandlerSlot {
public:
    using Function = std::function<void(Args...)>;

    void set(Function function)
    {
        Function old;
        std::unique_lock<std::mutex> lock(mutex_);
        old = std::exchange(function_, std::move(function));
        const std::uint64_t replaced = ++generation_;
        const std::thread::id self = std::this_thread::get_id();
        finished_.wait(lock, [&] {
            return std::none_of(running_.begin(), running_.end(), [&](const Call& call) {
                return call.generation < replaced && call.thread != self;
            });
        });
    }

    // False when no callback is set. What the callback throws is lost.
    bool call(Args... args)
    {
        Function current;
        std::uint64_t generation = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!function_)
                return false;
            current = function_;
            generation = generation_;
            running_.push_back(Call{std::this_thread::get_id(), generation});
        }
        try {
            current(args...);
        } catch (...) {
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto it = std::find_if(running_.begin(), running_.end(), [&](const Call& c) {
                return c.thread == std::this_thread::get_id() && c.generation == generation;
            });
            if (it != running_.end())
                running_.erase(it);
        }
        finished_.notify_all();
        return true;
    }

    bool isSet() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<bool>(function_);
    }

private:
    struct Call {
        std::thread::id thread;
        std::uint64_t generation;
    };

    mutable std::mutex mutex_;
    std::condition_variable finished_;
    Function function_;
    std::uint64_t generation_ = 0;
    std::vector<Call> running_;
};

} // namespace zizidu_server
