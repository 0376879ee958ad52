#include "common/ConcurrentQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(ConcurrentQueue, RunWithoutDeadlineBlocksUntilARecordAndReturnsOnlyWhenAskedToStop)
{
    ConcurrentQueue<int> queue;
    std::vector<int> seen;
    auto running = std::async(std::launch::async, [&] {
        queue.run(0, [&](int v) {
            seen.push_back(v);
            return v != 3; // stop on the third record
        });
    });

    // The run must still be waiting: nothing arrived yet.
    EXPECT_EQ(running.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    queue.push(1);
    queue.push(2);
    queue.push(3);
    running.get();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(ConcurrentQueue, StoppingLeavesTheRestQueuedForTheNextRunInOrder)
{
    ConcurrentQueue<int> queue;
    for (int v : {1, 2, 3})
        queue.push(v);

    std::vector<int> first;
    queue.run(100, [&](int v) {
        first.push_back(v);
        return false;
    });
    EXPECT_EQ(first, std::vector<int>{1});

    std::vector<int> rest;
    queue.run(1, [&](int v) {
        rest.push_back(v);
        return true;
    });
    EXPECT_EQ(rest, (std::vector<int>{2, 3}));
    EXPECT_EQ(queue.size(), 0u);
}

TEST(ConcurrentQueue, RunWithDeadlineReturnsOnAnEmptyQueue)
{
    ConcurrentQueue<int> queue;
    int calls = 0;
    queue.run(5, [&](int) {
        ++calls;
        return true;
    });
    EXPECT_EQ(calls, 0);
}

TEST(ConcurrentQueue, HandlerMayPushIntoTheSameQueue)
{
    ConcurrentQueue<int> queue;
    queue.push(0);
    std::vector<int> seen;
    queue.run(0, [&](int v) {
        seen.push_back(v);
        if (v < 3)
            queue.push(v + 1);
        return v < 3;
    });
    EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3}));
}

TEST(ConcurrentQueue, RecordsFromSeveralProducersArriveOnceEachAndInEachProducersOrder)
{
    ConcurrentQueue<std::pair<int, int>> queue;
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 2000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&queue, p] {
            for (int i = 0; i < kPerProducer; ++i)
                queue.push({p, i});
        });
    }

    std::vector<int> next(kProducers, 0);
    int total = 0;
    bool inOrder = true;
    queue.run(0, [&](const std::pair<int, int>& r) {
        inOrder = inOrder && r.second == next[r.first];
        next[r.first] = r.second + 1;
        return ++total < kProducers * kPerProducer;
    });
    for (auto& t : producers)
        t.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(total, kProducers * kPerProducer);
}

// A consumer that sleeps without a deadline must still be reachable: the
// pumps stop that way. A wake that comes before the run is kept for it, so a
// stop racing with the start of a run cannot be lost.
TEST(ConcurrentQueue, WakeEndsAWaitingRunOrTheNextOneAndLeavesNothingBehind)
{
    ConcurrentQueue<int> queue;
    std::vector<int> seen;
    auto running = std::async(std::launch::async, [&] {
        queue.run(0, [&](int v) {
            seen.push_back(v);
            return true;
        });
    });
    queue.push(1);
    queue.wake();
    running.get();

    queue.wake();
    queue.push(2);
    queue.push(3);
    // Already woken: takes what is queued and returns.
    queue.run(0, [&](int v) {
        seen.push_back(v);
        return true;
    });
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));

    // The wake was used up: the next run waits for records again.
    auto waiting = std::async(std::launch::async, [&] {
        queue.run(0, [&](int v) {
            seen.push_back(v);
            return false;
        });
    });
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    queue.push(4);
    waiting.get();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4}));
}

// The consumer takes records in batches; a stop or a throw in the middle of
// one must put the rest back in front of anything pushed meanwhile.
TEST(ConcurrentQueue, RecordsAfterAStopOrAThrowStayQueuedAheadOfLaterOnes)
{
    struct Case {
        const char* name;
        bool throws;
    };
    for (const Case& c : {Case{"stop", false}, Case{"throw", true}}) {
        SCOPED_TRACE(c.name);
        ConcurrentQueue<int> queue;
        for (int v : {1, 2, 3, 4})
            queue.push(v);
        std::vector<int> seen;
        const auto firstRun = [&] {
            queue.run(0, [&](int v) {
                seen.push_back(v);
                if (v == 2) {
                    queue.push(5); // arrives while 3 and 4 are held by the run
                    if (c.throws)
                        throw std::runtime_error("handler failed");
                    return false;
                }
                return true;
            });
        };
        if (c.throws)
            EXPECT_THROW(firstRun(), std::runtime_error);
        else
            firstRun();
        EXPECT_EQ(queue.size(), 3u);
        queue.run(1, [&](int v) {
            seen.push_back(v);
            return true;
        });
        EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
    }
}

// A consumer going to sleep races every push that comes just then: a wake
// lost there leaves a record unhandled until the next one (or for ever).
// Records bounce between two consumers, each asleep whenever its queue is
// empty, one of them with short deadlines so that timed sleeps race too.
TEST(ConcurrentQueue, RecordsHandedToASleepingConsumerAlwaysWakeIt)
{
    for (const std::uint32_t echoDeadlineMs : {0u, 1u}) {
        SCOPED_TRACE(echoDeadlineMs);
        constexpr int kRoundTrips = 20000;
        ConcurrentQueue<int> there;
        ConcurrentQueue<int> back;
        std::atomic<bool> stop{false};
        std::thread echo([&] {
            while (!stop) {
                there.run(echoDeadlineMs, [&](int v) {
                    back.push(v);
                    return true;
                });
            }
        });
        auto bouncing = std::async(std::launch::async, [&] {
            int next = 0;
            for (int i = 0; i < kRoundTrips; ++i) {
                there.push(i);
                back.run(0, [&](int v) {
                    next = v + 1;
                    return false;
                });
                if (next != i + 1)
                    return next;
            }
            return next;
        });
        const bool finished = bouncing.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        if (!finished) {
            // Unstick both sides so that the test can report instead of hanging.
            back.wake();
            there.push(-1);
        }
        EXPECT_TRUE(finished) << "a record stayed unhandled: its consumer was not woken";
        EXPECT_EQ(bouncing.get(), kRoundTrips);
        stop = true;
        there.wake();
        echo.join();
    }
}

// Takes records with run() on a thread of its own, keeping them and the
// threads they were handed out on.
class RunningConsumer {
public:
    explicit RunningConsumer(ConcurrentQueue<int>& queue)
        : queue_(queue)
        , thread_([this] {
            while (!stop_) {
                queue_.run(0, [this](int v) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    seen_.push_back(v);
                    changed_.notify_all();
                    return true;
                });
            }
        })
    {
    }
    ~RunningConsumer()
    {
        stop_ = true;
        queue_.wake();
        thread_.join();
    }
    std::vector<int> seen()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    bool waitForCount(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return seen_.size() >= count; });
    }

private:
    ConcurrentQueue<int>& queue_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> seen_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Records a producer queues deferred wake nobody: settle() hands them to the
// inline consumer on the producer's thread, and only what that leaves (all,
// without one) to the consumer in run(), which is then woken.
TEST(ConcurrentQueue, DeferredRecordsGoToTheInlineConsumerAndOnlyTheRestWakeTheRun)
{
    ConcurrentQueue<int> queue;
    RunningConsumer running(queue);
    std::vector<int> inlineSeen;
    bool takes = true;
    queue.setInlineConsumer([&] {
        if (!takes)
            return;
        EXPECT_TRUE(queue.tryDrain([&](int v) {
            inlineSeen.push_back(v);
            return true;
        }));
    });

    queue.pushDeferred(1);
    queue.pushDeferred(2);
    // Not woken, and not to take them before the producer has settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(running.seen().empty());
    queue.settle();
    EXPECT_EQ(inlineSeen, (std::vector<int>{1, 2}));

    takes = false;
    queue.pushDeferred(3);
    queue.settle();
    ASSERT_TRUE(running.waitForCount(1));

    queue.setInlineConsumer(nullptr);
    queue.pushDeferred(4);
    queue.settle();
    ASSERT_TRUE(running.waitForCount(2));
    EXPECT_EQ(running.seen(), (std::vector<int>{3, 4}));
    EXPECT_EQ(inlineSeen, (std::vector<int>{1, 2}));
}

// One batch is handed out at a time: a tryDrain() beside a run() that is
// handing out a batch takes nothing, and the run takes what came behind;
// records pushed while a tryDrain() hands out are its own, not the run's.
TEST(ConcurrentQueue, TryDrainAndRunNeverHandOutTwoBatchesAtOnce)
{
    ConcurrentQueue<int> queue;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<int> runSeen;
    std::mutex runMutex;
    auto running = std::async(std::launch::async, [&] {
        queue.run(0, [&](int v) {
            if (v == 1) {
                entered.set_value();
                released.wait();
            }
            std::lock_guard<std::mutex> lock(runMutex);
            runSeen.push_back(v);
            return v != 3;
        });
    });
    queue.push(1);
    entered.get_future().wait();
    queue.push(2);
    int drained = 0;
    EXPECT_FALSE(queue.tryDrain([&](int) {
        ++drained;
        return true;
    }));
    EXPECT_EQ(drained, 0);
    release.set_value();
    queue.push(3);
    running.get();
    EXPECT_EQ(runSeen, (std::vector<int>{1, 2, 3}));

    RunningConsumer other(queue);
    std::vector<int> drainSeen;
    queue.push(10);
    // Nothing is being handed out: the running consumer takes it.
    ASSERT_TRUE(other.waitForCount(1));
    queue.pushDeferred(20);
    // The run may still be closing its batch; 20 stays this thread's.
    while (!queue.tryDrain([&](int v) {
        drainSeen.push_back(v);
        if (v == 20)
            queue.push(21); // wakes the run, which must leave it to this drain
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
    }))
        std::this_thread::yield();
    queue.settle();
    EXPECT_EQ(drainSeen, (std::vector<int>{20, 21}));
    EXPECT_EQ(other.seen(), std::vector<int>{10});
}

} // namespace
