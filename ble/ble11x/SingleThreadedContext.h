#pragma once

#include "ble/ble11x/IAsyncContext.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace libble {
namespace ble11x {

// One boost.asio I/O context run by one thread of its own: the transport's I/O
// thread. It runs until stop(), also while it has no work.
//
// An exception that escapes a completion (a posted function, a timer callback,
// a transfer's handler) does not end the thread: it is caught, handed to the
// error handler as "Unknown connection error: <what()>" (or "Unknown connection
// error"), and the context runs on.
//
// An optional step runs on the I/O thread after each completion (also one that
// threw), when the completion has let go of whatever it locked.
class SingleThreadedContext : public IAsyncContext {
public:
    using ErrorHandler = std::function<void(const std::string& message)>;

    SingleThreadedContext();
    // Stops and joins the thread when still running. Not to be destroyed on its
    // own I/O thread, which would still be inside the I/O context.
    ~SingleThreadedContext() override;

    SingleThreadedContext(const SingleThreadedContext&) = delete;
    SingleThreadedContext& operator=(const SingleThreadedContext&) = delete;

    std::unique_ptr<ISerialPort> createSerialPort() override;
    std::unique_ptr<ITimer> createTimer() override;
    void post(std::function<void()> function) override;

    // Starts the I/O thread; a no-op while it runs.
    void start();
    // Stops the I/O context and joins the thread. Called on the I/O thread
    // itself it only stops the context; the thread is joined later by stop()
    // from another thread or by the destructor.
    void stop();
    bool isRunning() const;
    // Whether the caller is the I/O thread.
    bool isIoThread() const;
    // Runs on the I/O thread.
    void setErrorHandler(ErrorHandler handler);
    // The step after each completion; set before start(). What it throws
    // goes to the error handler.
    void setAfterEachCompletion(std::function<void()> step);

private:
    void run();
    void afterCompletion();
    void report(const std::string& message);

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
    mutable std::mutex mutex_;
    bool running_ = false;
    ErrorHandler errorHandler_;
    std::function<void()> afterEach_;
    std::atomic<std::thread::id> ioThread_{};
};

} // namespace ble11x
} // namespace libble
