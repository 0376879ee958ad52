#include "common/RepeatingRunner.h"

#include <chrono>
#include <exception>
#include <iostream>

RepeatingRunner::RepeatingRunner(std::function<void()> task, std::function<void()> wake)
    : task_(std::move(task))
    , wake_(std::move(wake))
{
}

RepeatingRunner::~RepeatingRunner()
{
    stop();
}

void RepeatingRunner::start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_)
        return;
    stopRequested_ = false;
    thread_ = std::make_unique<std::thread>(&RepeatingRunner::workerLoop, this);
}

void RepeatingRunner::stop()
{
    std::unique_ptr<std::thread> thread;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopRequested_ = true;
        if (thread_ && thread_->get_id() == std::this_thread::get_id())
            return;
        thread = std::move(thread_);
    }
    // After the flag: a task call that starts from here on sees the wake, one
    // that ended already sees the flag.
    if (thread && wake_)
        wake_();
    if (thread && thread->joinable())
        thread->join();
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequested_ = false;
}

bool RepeatingRunner::isRunning() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_ != nullptr;
}

void RepeatingRunner::workerLoop()
{
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopRequested_)
                return;
        }
        try {
            task_();
        } catch (const std::exception& e) {
            // Owners must not let exceptions escape; one that does must not end
            // the process. Back off briefly so a task that always throws does
            // not spin a core.
            std::cerr << "RepeatingRunner: task failed: " << e.what() << std::endl;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } catch (...) {
            std::cerr << "RepeatingRunner: task failed with an unknown exception" << std::endl;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
}
