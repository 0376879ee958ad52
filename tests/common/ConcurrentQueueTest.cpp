#include "common/ConcurrentQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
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

} // namespace
