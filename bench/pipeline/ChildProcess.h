#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace vavbench {

// A program of the benchmark's process tree: standard input from /dev/null,
// standard output read line by line on a thread of its own, standard error
// shared with the benchmark. The child gets SIGTERM when the benchmark dies,
// and is ended (SIGTERM, then SIGKILL) and reaped by stop() or the destructor.
class ChildProcess {
public:
    // `environment` entries ("NAME=value") are added to the benchmark's own.
    // Throws std::runtime_error when the program cannot be started.
    ChildProcess(std::vector<std::string> arguments, std::vector<std::string> environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The first line starting with `prefix` (from the start of the output),
    // or nothing when none came within `timeout` or the program ended.
    std::optional<std::string> waitForLine(const std::string& prefix, std::chrono::milliseconds timeout);
    std::vector<std::string> lines() const;

    void stop();

private:
    void readLines();

    pid_t pid_ = -1;
    int output_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> lines_;
    bool ended_ = false;
};

} // namespace vavbench
