#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

// The hand-off queue between producer threads and one consumer that drains it
// with run() on its own thread. Records are held by value.
//
// Cost under load: the consumer takes everything queued in one lock and hands
// it out without the lock, and a producer signals the condition only when the
// consumer sleeps on it, so a stream that keeps the consumer busy costs no
// futex call per record.
template <typename T>
class ConcurrentQueue {
public:
    void push(T record)
    {
        bool sleeping = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(record));
            sleeping = sleeping_;
        }
        if (sleeping)
            condition_.notify_one();
    }

    // Delivers queued records to `handler` (bool(const T&) or bool(T)), which
    // returns whether to go on. Returns when the handler asks to stop, when
    // wake() is called, or, with a non-zero duration, when the queue is found
    // empty at or after the deadline; durationMs == 0 means no deadline.
    // Records already queued are all delivered before the deadline is looked
    // at again. When the handler stops the run or throws, the records after
    // it stay queued, in order, for the next run.
    //
    // The deadline runs on the steady clock: a step of the wall clock must not
    // stretch a 10 ms pump call (and with it every shutdown that waits for it).
    template <typename Handler>
    void run(std::uint32_t durationMs, Handler&& handler)
    {
        using Clock = std::chrono::steady_clock;
        const bool hasDeadline = durationMs != 0;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(durationMs);
        const auto ready = [this] { return !queue_.empty() || woken_; };

        std::deque<T> batch;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (queue_.empty() && !woken_) {
                sleeping_ = true;
                if (!hasDeadline) {
                    condition_.wait(lock, ready);
                } else if (!condition_.wait_until(lock, deadline, ready)) {
                    sleeping_ = false;
                    return;
                }
                sleeping_ = false;
            }
            batch.swap(queue_);
            lock.unlock();
            const bool goOn = deliver(batch, handler);
            lock.lock();
            if (!goOn)
                return;
            if (woken_) {
                woken_ = false;
                return;
            }
            if (hasDeadline && queue_.empty() && Clock::now() >= deadline)
                return;
        }
    }

    // Makes the run in progress return once the handler call under way (and
    // the records already taken with it) are done, without waiting out its
    // duration; without a run in progress, the next run returns that way.
    // Records stay queued for the run after.
    void wake()
    {
        bool sleeping = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            woken_ = true;
            sleeping = sleeping_;
        }
        if (sleeping)
            condition_.notify_one();
    }

    // Records waiting for a run; those a run has taken and not yet handed out
    // are not counted.
    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return queue_.size();
    }

private:
    // Hands out `batch` front to back without the lock. Whatever the handler
    // leaves (it stopped or threw) goes back to the front of the queue.
    template <typename Handler>
    bool deliver(std::deque<T>& batch, Handler& handler)
    {
        struct Requeue {
            ConcurrentQueue& owner;
            std::deque<T>& rest;
            ~Requeue()
            {
                if (rest.empty())
                    return;
                std::lock_guard<std::mutex> lock(owner.mutex_);
                owner.queue_.insert(owner.queue_.begin(), std::make_move_iterator(rest.begin()),
                                    std::make_move_iterator(rest.end()));
                rest.clear();
            }
        } requeue{*this, batch};

        while (!batch.empty()) {
            T record = std::move(batch.front());
            batch.pop_front();
            if (!handler(record))
                return false;
        }
        return true;
    }

    std::deque<T> queue_;
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    // The consumer waits on the condition (set and cleared under the mutex).
    bool sleeping_ = false;
    bool woken_ = false;
};
