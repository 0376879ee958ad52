/*
 * Exercises the start and stop contract of RepeatingRunner with real threads. Between start() and
 * stop() a runner calls its task again and again on its own thread; the task reports through
 * shared counters and flags, which the test thread polls with eventually() instead of sleeping for
 * a guessed time. Each runner is declared after the state its task captures by reference, so it is
 * destroyed, and its thread ended, before that state goes.
 */
#include "common/ConcurrentQueue.h"
#include "common/RepeatingRunner.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using vavtest::eventually;

TEST(RepeatingRunner, StopWithoutStartReturnsAndTheRunnerStillStarts)
{
    std::atomic<int> calls{0};
    RepeatingRunner runner([&] { ++calls; });
    runner.stop();
    EXPECT_FALSE(runner.isRunning());
    runner.start();
    EXPECT_TRUE(eventually([&] { return calls.load() > 0; }));
    runner.stop();
}

TEST(RepeatingRunner, StartTwiceRunsOneThreadAndAStoppedRunnerRestarts)
{
    std::atomic<int> concurrent{0};
    std::atomic<int> maxConcurrent{0};
    std::atomic<int> calls{0};
    RepeatingRunner runner([&] {
        const int now = ++concurrent;
        int seen = maxConcurrent.load();
        // A failed exchange reloads seen, so the loop ends once the stored maximum is at least
        // now. Two overlapping calls would make now 2 and leave 2 here for good.
        while (now > seen && !maxConcurrent.compare_exchange_weak(seen, now)) {
        }
        // Gives a second thread, if there were one, a chance to enter while this call is still
        // counted.
        std::this_thread::yield();
        --concurrent;
        ++calls;
    });
    runner.start();
    runner.start();
    EXPECT_TRUE(eventually([&] { return calls.load() > 100; }));
    runner.stop();
    EXPECT_EQ(maxConcurrent.load(), 1);

    // Read after stop() has joined the thread, so the count is settled and growth past it can only
    // come from the restart.
    const int afterStop = calls.load();
    runner.start();
    EXPECT_TRUE(eventually([&] { return calls.load() > afterStop; }));
    runner.stop();
}

TEST(RepeatingRunner, StopWaitsForTheTaskInProgressAndTheTaskIsNotCalledAgain)
{
    std::mutex m;
    std::condition_variable cv;
    bool inTask = false;
    bool release = false;
    std::atomic<int> calls{0};
    std::atomic<bool> taskReturned{false};

    RepeatingRunner runner([&] {
        ++calls;
        std::unique_lock<std::mutex> lock(m);
        inTask = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        taskReturned = true;
    });
    runner.start();
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return inTask; });
    }

    // Runs on another thread because stop() blocks until the task returns, and the task returns
    // only when this thread sets release.
    auto stopping = std::async(std::launch::async, [&] { runner.stop(); });
    // stop() cannot return while the task call is still blocked.
    EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    stopping.get();
    EXPECT_TRUE(taskReturned.load());
    // The 50 ms wait also lets stop() place its request before the task is released. The loop then
    // sees it as the task returns and makes no second call.
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(runner.isRunning());
}

TEST(RepeatingRunner, ATaskThatThrowsDoesNotEndTheProcessAndKeepsBeingCalled)
{
    std::atomic<int> calls{0};
    RepeatingRunner runner([&] {
        // Calls 1 and 3 throw, 2 and 4 return, so reaching 4 means the loop outlived two
        // exceptions.
        if (++calls % 2)
            throw std::runtime_error("task failure");
    });
    runner.start();
    EXPECT_TRUE(eventually([&] { return calls.load() >= 4; }));
    runner.stop();
}

TEST(RepeatingRunner, StopFromInsideTheTaskEndsTheLoopWithoutDeadlock)
{
    std::atomic<int> calls{0};
    RepeatingRunner* self = nullptr;
    RepeatingRunner runner([&] {
        ++calls;
        self->stop();
    });
    // Must be set before start(), since the task reads the pointer on the runner's thread.
    self = &runner;
    runner.start();
    EXPECT_TRUE(eventually([&] { return calls.load() == 1; }));
    runner.stop(); // joins the ended thread
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(runner.isRunning());
}

TEST(RepeatingRunner, DestroyingARunningRunnerStopsIt)
{
    std::atomic<int> calls{0};
    {
        RepeatingRunner runner([&] { ++calls; });
        runner.start();
        EXPECT_TRUE(eventually([&] { return calls.load() > 0; }));
    }
    const int after = calls.load();
    std::this_thread::yield();
    EXPECT_EQ(calls.load(), after);
}

// A task that sleeps on a queue without a deadline: stop() must reach it
// through the wake call, also when the stop comes between two task calls.
TEST(RepeatingRunner, StopWakesATaskThatWaitsWithoutDeadline)
{
    for (int round = 0; round < 50; ++round) {
        ConcurrentQueue<int> queue;
        std::atomic<int> records{0};
        RepeatingRunner runner([&] { queue.run(0, [&](int) { return ++records, true; }); },
                               [&] { queue.wake(); });
        runner.start();
        queue.push(round);
        // Odd rounds stop after the record was handled, when the task is likely waiting again;
        // even rounds stop right after the push, wherever the loop happens to be.
        if (round % 2) {
            EXPECT_TRUE(eventually([&] { return records.load() == 1; }));
        }
        runner.stop();
        EXPECT_FALSE(runner.isRunning());
    }
}

} // namespace
