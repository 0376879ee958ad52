/*
 * Runs a real SingleThreadedContext with its own thread and checks error reporting, shutdown and
 * timer aborts. Work enters through post() or a timer wait, and results come back to the test body
 * through promises, so that it waits for the other thread without sleeping.
 */
#include "ble/ble11x/SingleThreadedContext.h"

#include <boost/asio/error.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace libble::ble11x;
using ::testing::ElementsAre;

namespace {

// Bounds only a failing run: wait_for() returns as soon as the result is ready.
constexpr auto kWait = std::chrono::seconds(10);

} // namespace

// An exception escaping a completion must neither end the I/O thread silently
// nor end the process: the owner hears of it and the context runs on.
TEST(SingleThreadedContext, ReportsExceptionsEscapingCompletionsAndRunsOn)
{
    SingleThreadedContext context;
    // Guards `messages`, since the handler may append on the context's thread while the body
    // reads.
    std::mutex mutex;
    std::vector<std::string> messages;
    context.setErrorHandler([&](const std::string& message) {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(message);
    });
    context.start();

    context.post([] { throw std::runtime_error("boom"); });
    // An int carries no what() text, so the expected message for it has no suffix.
    context.post([] { throw 42; });
    std::promise<std::thread::id> ran;
    // Posted last as a marker: with functions run in order, both exceptions have been handled once
    // it runs.
    context.post([&] { ran.set_value(std::this_thread::get_id()); });

    auto future = ran.get_future();
    ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
    EXPECT_TRUE(context.isRunning());
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_THAT(messages, ElementsAre("Unknown connection error: boom", "Unknown connection error"));
}

TEST(SingleThreadedContext, StopsFromItsOwnThreadAndFromTheDestructor)
{
    {
        SingleThreadedContext context;
        context.start();
        std::promise<void> stopped;
        context.post([&] {
            context.stop(); // cannot join itself: only stops
            stopped.set_value();
        });
        ASSERT_EQ(stopped.get_future().wait_for(kWait), std::future_status::ready);
        EXPECT_FALSE(context.isRunning());
    } // joined here
    {
        SingleThreadedContext context;
        context.start();
    } // still running: stopped and joined rather than ending the process
}

TEST(AsioTimer, WaitsForItsDeadlineAndAbortsOnANewOne)
{
    SingleThreadedContext context;
    auto timer = context.createTimer();
    // The largest duration stands for "no deadline set".
    EXPECT_EQ(timer->expiresFromNow(), std::chrono::microseconds::max()) << "no deadline yet";

    std::promise<boost::system::error_code> first;
    std::promise<boost::system::error_code> second;
    // Without a deadline this wait cannot succeed by time passing; only the later change of
    // deadline ends it.
    timer->asyncWait([&](const boost::system::error_code& error) { first.set_value(error); });
    context.start();
    std::promise<void> moved;
    context.post([&] {
        // Setting the deadline aborts the waits already pending, so the second wait has to start
        // after it or it would be aborted too.
        timer->expiresFromNow(std::chrono::milliseconds(1));
        timer->asyncWait([&](const boost::system::error_code& error) { second.set_value(error); });
        moved.set_value();
    });

    auto firstResult = first.get_future();
    auto secondResult = second.get_future();
    ASSERT_EQ(firstResult.wait_for(kWait), std::future_status::ready);
    ASSERT_EQ(secondResult.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(firstResult.get(), boost::asio::error::operation_aborted);
    EXPECT_FALSE(secondResult.get());
    // The handlers refer to locals that are destroyed before the context, so it is stopped while
    // they still exist.
    context.stop();
}
