#pragma once

#include "common/Futex.h"
#include "common/Handoffs.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <utility>

// The hand-off queue between producer threads and one consumer that drains it
// with run() on its own thread. Records are held by value.
//
// A producer thread may also hand out what it queued itself, so that those
// records cross no thread: it queues them with pushDeferred(), which wakes
// nobody, and then calls settle(), which calls the inline consumer on the
// producer's thread (it takes them with tryDrain()) and wakes the consumer in
// run() only for what is left. One batch is handed out at a time, whether by
// run() or by tryDrain(), so the records keep their order.
//
// Cost: the consumer takes everything queued in one lock and hands it out
// without the lock; a producer makes a system call only to wake a consumer
// that sleeps, so a stream that keeps the consumer busy costs none per
// record, and a hand-off to a sleeping consumer costs the producer's wake and
// the consumer's sleep, nothing more (see common/Futex.h).
template <typename T>
class ConcurrentQueue {
public:
    // Says whether the consumer takes a record; one it declines is dropped
    // by push() at once, costing no lock and no wake-up. `state` is what the
    // filter reads (through atomics, as producers call it on their threads).
    using Filter = bool (*)(const T& record, const void* state);

    // Set before any producer runs; the filter itself is never changed.
    void setFilter(Filter filter, const void* state)
    {
        filter_ = filter;
        filterState_ = state;
    }

    void push(T record)
    {
        if (filter_ && !filter_(record, filterState_))
            return;
        std::unique_lock<std::mutex> lock(mutex_);
        queue_.push_back(std::move(record));
        wakeSleeper(lock);
    }

    // As push(), but wakes no consumer, and run() leaves the queue alone
    // until the calling thread has called settle(), which it does once it
    // has queued what it is about to queue.
    void pushDeferred(T record)
    {
        if (filter_ && !filter_(record, filterState_))
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(record));
        settling_ = true;
    }

    // After pushDeferred(): calls the inline consumer on this thread, then
    // hands run() what is left (without an inline consumer, or when it takes
    // nothing, everything), waking it as push() would have. Not to be called
    // while this thread hands out records.
    void settle()
    {
        {
            // A consumer being replaced makes this one decline: the wait for
            // it must not stop a producer.
            std::unique_lock<std::mutex> lock(inlineMutex_, std::try_to_lock);
            if (lock.owns_lock() && inline_)
                inline_();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        settling_ = false;
        if (!queue_.empty())
            wakeSleeper(lock);
    }

    // The consumer settle() calls; null for none. Returns once no call of the
    // one it replaces is under way; not to be called from inside one.
    void setInlineConsumer(std::function<void()> consumer)
    {
        std::lock_guard<std::mutex> lock(inlineMutex_);
        inline_ = std::move(consumer);
    }

    // Hands out on the calling thread the records queued now and those
    // queued meanwhile, until the queue is empty or the handler asks to stop
    // (the rest then stays queued). When another thread is handing out a
    // batch at the moment, takes nothing and returns false: that thread
    // looks at the queue again once its batch is done. Not counted as a
    // hand-off: it is for a producer handing out what it queued itself.
    template <typename Handler>
    bool tryDrain(Handler&& handler)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (consuming_)
            return false;
        while (!queue_.empty()) {
            std::deque<T> batch;
            batch.swap(queue_);
            if (!deliverBatch(batch, handler, lock))
                break;
        }
        return true;
    }

    // Delivers queued records to `handler` (bool(const T&) or bool(T)), which
    // returns whether to go on. Returns when the handler asks to stop, when
    // wake() is called, or, with a non-zero duration, when the queue is found
    // empty at or after the deadline (or holding only records it must leave:
    // deferred ones not yet settled, or behind a tryDrain() under way);
    // durationMs == 0 means no deadline.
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

        std::deque<T> batch;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            while (!takeable() && !woken_) {
                // The word is read under the lock, so a push that comes after
                // the unlock changes it and the sleep does not begin.
                ++sleepers_;
                const std::uint32_t seen = signal_.load(std::memory_order_relaxed);
                lock.unlock();
                bool inTime = true;
                if (!hasDeadline)
                    futex::wait(signal_, seen);
                else
                    inTime = futex::waitUntil(signal_, seen, deadline);
                lock.lock();
                --sleepers_;
                wakeUnderWay_ = false;
                if (!inTime && !takeable() && !woken_)
                    return;
            }
            if (takeable()) {
                batch.swap(queue_);
                handoffs::note();
                if (!deliverBatch(batch, handler, lock))
                    return;
            }
            if (woken_) {
                woken_ = false;
                return;
            }
            if (hasDeadline && !takeable() && Clock::now() >= deadline)
                return;
        }
    }

    // Hands out the records queued now, on the calling thread, without
    // waiting for more; as run(), the records after a handler that stops or
    // throws stay queued. For a consumer that is also the producer of most
    // records (they cross no thread), so it is not counted as a hand-off.
    // Not beside a run() on another thread: one consumer at a time.
    template <typename Handler>
    void drain(Handler&& handler)
    {
        std::deque<T> batch;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            batch.swap(queue_);
        }
        deliver(batch, handler);
    }

    // Makes the run in progress return once the handler call under way (and
    // the records already taken with it) are done, without waiting out its
    // duration; without a run in progress, the next run returns that way.
    // Records stay queued for the run after.
    void wake()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        woken_ = true;
        wakeSleeper(lock);
    }

    // Records waiting for a run; those a run has taken and not yet handed out
    // are not counted.
    std::size_t size() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return queue_.size();
    }

private:
    // Whether run() may take a batch now (under the mutex): not while another
    // thread hands out one (tryDrain()), nor before a producer with deferred
    // records has settled them; that thread takes what is queued behind.
    bool takeable() const { return !queue_.empty() && !consuming_ && !settling_; }

    // Called with the lock held: hands out `batch` without it, as the one
    // batch under way, and returns with it held again (also when the handler
    // throws).
    template <typename Handler>
    bool deliverBatch(std::deque<T>& batch, Handler& handler, std::unique_lock<std::mutex>& lock)
    {
        struct EndBatch {
            bool& consuming;
            std::unique_lock<std::mutex>& lock;
            ~EndBatch()
            {
                if (!lock.owns_lock())
                    lock.lock();
                consuming = false;
            }
        };
        consuming_ = true;
        lock.unlock();
        EndBatch end{consuming_, lock};
        return deliver(batch, handler);
    }

    // Called with the lock held, which it releases: the sleeper, woken after
    // the unlock, does not find the lock still taken. One wake a sleep: the
    // records of a burst that come before the woken consumer is back are
    // taken with the first one.
    void wakeSleeper(std::unique_lock<std::mutex>& lock)
    {
        if (sleepers_ == 0 || wakeUnderWay_)
            return;
        wakeUnderWay_ = true;
        signal_.fetch_add(1, std::memory_order_relaxed);
        lock.unlock();
        futex::wakeOne(signal_);
    }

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
    // Consumers asleep or about to sleep on signal_, and whether one of them
    // has been woken and is not back yet; under the mutex.
    unsigned sleepers_ = 0;
    bool wakeUnderWay_ = false;
    // Changed (under the mutex) by every push or wake() that finds a sleeper.
    futex::Word signal_{0};
    bool woken_ = false;
    // A batch is being handed out; records were pushed deferred and not yet
    // settled (under the mutex).
    bool consuming_ = false;
    bool settling_ = false;
    Filter filter_ = nullptr;
    const void* filterState_ = nullptr;
    // Held while the inline consumer runs, so that replacing it waits.
    std::mutex inlineMutex_;
    std::function<void()> inline_;
};
