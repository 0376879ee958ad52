#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// A thread that calls one task over and over until stopped. Either the task
// bounds how long one call lasts (and with it how long stop() waits), or it
// sleeps until work arrives and `wake` makes the call in progress return:
// stop() calls it after asking the loop to end, so a task that waits without
// a deadline still ends promptly. `wake` may be called when no task call is
// under way; the task's next call must then return at once.
class RepeatingRunner {
public:
    explicit RepeatingRunner(std::function<void()> task, std::function<void()> wake = nullptr);
    // Stops (and joins) a runner its owner forgot to stop, rather than letting
    // a joinable std::thread end the process.
    ~RepeatingRunner();

    RepeatingRunner(const RepeatingRunner&) = delete;
    RepeatingRunner& operator=(const RepeatingRunner&) = delete;

    // Starts the thread unless one exists.
    void start();
    // Waits for the task call in progress to return, then ends the thread; the
    // runner can be started again. Called from inside the task it only asks
    // the loop to end, since the thread cannot join itself.
    void stop();

    bool isRunning() const;

private:
    void workerLoop();

    std::function<void()> task_;
    std::function<void()> wake_;
    std::unique_ptr<std::thread> thread_;
    mutable std::mutex mutex_;
    bool stopRequested_ = false;
};
