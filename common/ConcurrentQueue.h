#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

// The hand-off queue between producer threads and one consumer that drains it
// with run() on its own thread. Records are held by value.
template <typename T>
class ConcurrentQueue {
public:
    void push(T record)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(record));
        }
        condition_.notify_all();
    }

    // Delivers queued records to `handler` (bool(const T&) or bool(T)), which
    // returns whether to go on. Returns when the handler asks to stop or, with
    // a non-zero duration, when the queue is found empty at or after the
    // deadline; durationMs == 0 means no deadline. Records already queued are
    // all delivered before the deadline is looked at again.
    //
    // The deadline runs on the steady clock: a step of the wall clock must not
    // stretch a 10 ms pump call (and with it every shutdown that waits for it).
    template <typename Handler>
    void run(std::uint32_t durationMs, Handler&& handler)
    {
        using Clock = std::chrono::steady_clock;
        const bool hasDeadline = durationMs != 0;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(durationMs);

        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (queue_.empty()) {
                if (!hasDeadline) {
                    condition_.wait(lock, [this] { return !queue_.empty(); });
                } else if (!condition_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) {
                    return;
                }
            }
            while (!queue_.empty()) {
                T record = std::move(queue_.front());
                queue_.pop_front();
                lock.unlock();
                const bool goOn = handler(record);
                lock.lock();
                if (!goOn)
                    return;
            }
            if (hasDeadline && Clock::now() >= deadline)
                return;
        }
    }

    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return queue_.size();
    }

private:
    std::deque<T> queue_;
    mutable std::mutex mutex_;
    std::condition_variable condition_;
};
