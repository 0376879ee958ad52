#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// A thread that calls one task over and over until stopped. The task bounds
// how long one call lasts, and with it how long stop() waits.
class RepeatingRunner {
public:
    explicit RepeatingRunner(std::function<void()> task);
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
    std::unique_ptr<std::thread> thread_;
    mutable std::mutex mutex_;
    bool stopRequested_ = false;
};
