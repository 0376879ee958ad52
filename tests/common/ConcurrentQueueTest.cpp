#include "common/ConcurrentQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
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

} // namespace
