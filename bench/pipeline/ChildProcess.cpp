/*
 * Runs a program with fork and execve, gathers its standard output line by line on a background
 * thread, and lets callers wait for a line by its prefix. The constructor hands the read end of a
 * pipe to the reader thread, which appends to the line list under the mutex and signals the
 * condition variable; the waiting and copying calls use the same list under the same mutex. stop()
 * ends the child before it joins the reader, because the reader leaves its loop at end of file or
 * on a read error.
 */
#include "bench/pipeline/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vavbench {

ChildProcess::ChildProcess(std::vector<std::string> arguments, std::vector<std::string> environment)
{
    if (arguments.empty())
        throw std::invalid_argument("ChildProcess needs a program");
    // Everything the child needs is prepared before fork(): between fork and
    // exec only async-signal-safe calls are allowed in a threaded program.
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> environmentStrings;
    for (char** entry = environ; *entry; ++entry)
        environmentStrings.emplace_back(*entry);
    environmentStrings.insert(environmentStrings.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& entry : environmentStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // Close-on-exec keeps the pipe ends out of programs started later; the copy dup2() makes as
    // standard output does not carry the flag. A stray write end in a sibling would hold back this
    // reader's end of file.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
    if (pid_ == 0) {
        // The death signal covers only a parent that dies after this call. If it died between
        // fork() and here, getppid() already differs and the child leaves by itself.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        const int devNull = open("/dev/null", O_RDONLY);
        if (devNull < 0 || dup2(devNull, STDIN_FILENO) < 0 || dup2(pipeFds[1], STDOUT_FILENO) < 0)
            _exit(127);
        // A signal mask survives exec, so a SIGTERM blocked in the forking thread would stay
        // blocked in the program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ::close(pipeFds[1]);
    output_ = pipeFds[0];
    reader_ = std::thread([this] { readLines(); });
}

ChildProcess::~ChildProcess()
{
    stop();
}

void ChildProcess::stop()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        bool reaped = false;
        // 500 tries 10 ms apart give the child about 5 s before SIGKILL. A waitpid() error other
        // than EINTR means there is nothing left to wait for.
        for (int i = 0; i < 500 && !reaped; ++i) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            reaped = done == pid_ || (done < 0 && errno != EINTR);
            if (!reaped)
                ::usleep(10000);
        }
        if (!reaped) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        // A later call, such as the destructor's, must not signal this number again: once reaped,
        // the system may give it to another process.
        pid_ = -1;
    }
    if (reader_.joinable())
        reader_.join();
    if (output_ >= 0) {
        ::close(output_);
        output_ = -1;
    }
}

void ChildProcess::readLines()
{
    std::string partial;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(output_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        // A read may end inside a line: "READY\nPO" yields "READY" and keeps "PO" for the next
        // read.
        partial.append(buffer, std::size_t(count));
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
            lines_.push_back(partial.substr(0, end));
            partial.erase(0, end + 1);
        }
        arrived_.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!partial.empty())
        lines_.push_back(partial);
    ended_ = true;
    arrived_.notify_all();
}

std::optional<std::string> ChildProcess::waitForLine(const std::string& prefix, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<std::string> found;
    arrived_.wait_for(lock, timeout, [&] {
        for (const std::string& line : lines_) {
            if (line.compare(0, prefix.size(), prefix) == 0) {
                found = line;
                return true;
            }
        }
        // The end of the output also ends the wait, with `found` still empty.
        return ended_;
    });
    return found;
}

std::vector<std::string> ChildProcess::lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

} // namespace vavbench
