/*
 * Runs one Boost.Asio I/O context on a thread of its own, so completions of the ports and timers
 * made here execute one after another. start() launches the thread, and the work guard keeps it
 * waiting when nothing is queued, until stop() ends the loop. Exceptions from completions go to
 * the error handler and the loop carries on.
 */
#include "ble/ble11x/SingleThreadedContext.h"

#include "ble/ble11x/AsioSerialPort.h"
#include "ble/ble11x/AsioTimer.h"

#include <boost/asio/post.hpp>

#include <exception>

namespace libble {
namespace ble11x {

SingleThreadedContext::SingleThreadedContext()
    : work_(boost::asio::make_work_guard(io_))
{
}

SingleThreadedContext::~SingleThreadedContext()
{
    stop();
    if (thread_.joinable()) {
        // Destroyed on its own I/O thread: joining is impossible and a joinable
        // std::thread would end the process.
        thread_.detach();
    }
}

std::unique_ptr<ISerialPort> SingleThreadedContext::createSerialPort()
{
    return std::make_unique<AsioSerialPort>(io_);
}

std::unique_ptr<ITimer> SingleThreadedContext::createTimer()
{
    return std::make_unique<AsioTimer>(io_);
}

void SingleThreadedContext::post(std::function<void()> function)
{
    // Never runs the function inside this call. Work posted before start(), or left over by
    // stop(), waits for the next run.
    boost::asio::post(io_, std::move(function));
}

void SingleThreadedContext::start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (running_)
        return;
    if (thread_.joinable())
        thread_.join(); // stopped from its own thread earlier
    // A stopped io_context returns from run_one() at once until restarted, and restarting is
    // allowed only when no thread is still running it, hence the join first.
    io_.restart();
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

void SingleThreadedContext::stop()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        io_.stop();
        // On the I/O thread a join would wait for itself, so the thread is left in thread_ and
        // ends after the current completion.
        if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id())
            return;
        thread = std::move(thread_);
    }
    // Joined without the mutex, because a completion still running may need it, for instance in
    // report().
    thread.join();
}

bool SingleThreadedContext::isRunning() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_;
}

void SingleThreadedContext::setErrorHandler(ErrorHandler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    errorHandler_ = std::move(handler);
}

bool SingleThreadedContext::isIoThread() const
{
    // Relaxed order is enough: a thread can match only an id it stored itself.
    return ioThread_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void SingleThreadedContext::setAfterEachCompletion(std::function<void()> step)
{
    // Not guarded by the mutex, while the I/O thread reads it after each completion; set it before
    // start().
    afterEach_ = std::move(step);
}

void SingleThreadedContext::run()
{
    ioThread_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    // The I/O context may be run again after a handler threw; the remaining
    // work stays queued.
    for (;;) {
        try {
            // Returns 0 only after a stop, as the work guard keeps the context from running out of
            // work.
            while (io_.run_one())
                afterCompletion();
            // Cleared because a later thread may be given the same id.
            ioThread_.store(std::thread::id(), std::memory_order_relaxed);
            return;
        } catch (const std::exception& e) {
            report(std::string("Unknown connection error: ") + e.what());
        } catch (...) {
            report("Unknown connection error");
        }
        // A completion that threw skipped the call in the loop, so the step is run for it here.
        afterCompletion();
    }
}

void SingleThreadedContext::afterCompletion()
{
    if (!afterEach_)
        return;
    try {
        afterEach_();
    } catch (const std::exception& e) {
        report(std::string("Unknown connection error: ") + e.what());
    } catch (...) {
        report("Unknown connection error");
    }
}

void SingleThreadedContext::report(const std::string& message)
{
    ErrorHandler handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied so the handler runs unlocked and may itself call stop() or setErrorHandler().
        handler = errorHandler_;
    }
    if (!handler)
        return;
    try {
        handler(message);
    } catch (...) {
        // A throwing error handler must not end the I/O thread either.
    }
}

} // namespace ble11x
} // namespace libble
