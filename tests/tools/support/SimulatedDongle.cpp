/*
 * Runs a child program with its standard input and output tied to this object, and turns the
 * output into a growing list of lines that callers can wait on. The constructor spawns the
 * program, starts the reader thread and returns only once a READY line has come, after picking the
 * port and armband addresses out of the lines read so far. From then on the reader appends to
 * lines_ under mutex_ and signals arrived_, while waiting calls scan by index and sleep between
 * scans. At end of file it sets ended_, which ends waits early and lets stop() go on without
 * SIGKILL.
 */
#include "tests/tools/support/SimulatedDongle.h"

#include "common/TextForms.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vavtest {

namespace {

std::runtime_error systemError(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// A text shorter than the prefix gives false: compare() clamps the length to what is there, so
// "OK" does not start with "OK pose".
bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

const char* SimulatedDongle::programPath()
{
    return VAV_DONGLE_SIM_PATH;
}

SimulatedDongle::SimulatedDongle(std::vector<std::string> arguments, std::chrono::milliseconds startTimeout)
{
    // Commands go through a socket so that writing to a program that has died
    // fails with EPIPE (MSG_NOSIGNAL) instead of raising SIGPIPE in the test.
    int commandPair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commandPair) != 0)
        throw systemError("socketpair for the simulator's input");
    int reportPipe[2];
    if (pipe2(reportPipe, O_CLOEXEC) != 0) {
        ::close(commandPair[0]);
        ::close(commandPair[1]);
        throw systemError("pipe for the simulator's output");
    }

    // Hosts are pointed at a link of this simulator's own, not at its pty:
    // a host that outlives the simulator keeps reopening the path it was
    // given, and a pty number is soon reused by the simulator of a test
    // running beside this one, whose frames that host would then take. The
    // link goes with the simulator.
    if (std::find(arguments.begin(), arguments.end(), "--link") == arguments.end()) {
        // mkdtemp() writes the chosen name over the X characters, so this has to be a writable
        // array.
        char folder[] = "/tmp/vav-dongle-sim-XXXXXX";
        if (::mkdtemp(folder) == nullptr)
            throw systemError("folder for the simulator's link");
        linkFolder_ = folder;
        arguments.push_back("--link");
        arguments.push_back(linkFolder_ + "/port");
    }

    std::vector<std::string> argvStrings;
    argvStrings.push_back(programPath());
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    // These pointers lead into argvStrings, which must neither change nor go away before
    // posix_spawn() has returned. The closing null marks the end of the list.
    std::vector<char*> argv;
    for (std::string& argument : argvStrings)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The pair and the pipe are close-on-exec, but descriptors made by dup2 are not, so the child
    // keeps them just as its standard input and output.
    posix_spawn_file_actions_adddup2(&actions, commandPair[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, reportPipe[1], STDOUT_FILENO);
    const int spawned = posix_spawn(&pid_, programPath(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(commandPair[1]);
    ::close(reportPipe[1]);
    // The child's ends had to be closed on this side first: while this process held a write end of
    // the pipe, reading output_ would never report end of file.
    input_ = commandPair[0];
    output_ = reportPipe[0];
    if (spawned != 0) {
        pid_ = -1;
        ::close(input_);
        ::close(output_);
        if (!linkFolder_.empty())
            ::rmdir(linkFolder_.c_str());
        // posix_spawn() returns its error number instead of setting errno, so systemError() does
        // not fit here.
        throw std::runtime_error(std::string("cannot start ") + programPath() + ": " + std::strerror(spawned));
    }
    reader_ = std::thread([this] { readLines(); });

    // A match also moves the cursor past READY, so the first wait of a test does not see the
    // start-up lines before it.
    const auto ready = waitForLine("READY", startTimeout);
    if (!ready) {
        std::string seen;
        for (const std::string& line : lines())
            seen += "\n  " + line;
        // The destructor does not run for an object whose constructor throws, and destroying a
        // joinable std::thread ends the process, so the clean-up is called by hand.
        stop();
        throw std::runtime_error(std::string(programPath()) + " did not start; its output:" + seen);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& line : lines_) {
        if (port_.empty() && startsWith(line, "PORT "))
            port_ = line.substr(5);
        else if (startsWith(line, "ARMBAND ")) {
            // "ARMBAND " is 8 characters long, so the search starts at the index. In "ARMBAND 0
            // 01-00-ee-ff-c0-00" it finds the space at 9 and the address starts at 10. A line
            // without an address still adds an empty entry, which keeps later positions in step.
            const std::size_t space = line.find(' ', 8);
            macs_.push_back(space == std::string::npos ? std::string() : line.substr(space + 1));
        }
    }
}

SimulatedDongle::~SimulatedDongle()
{
    stop();
}

void SimulatedDongle::stop()
{
    // The guard makes a second call harmless, and keeps kill() from ever getting -1, which would
    // signal every process this user may signal.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        // The program closes its output as it ends, which the reader sees as
        // end of file. One that hangs is killed, so a teardown cannot hang.
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!arrived_.wait_for(lock, std::chrono::seconds(5), [this] { return ended_; }))
                ::kill(pid_, SIGKILL);
        }
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
    // The reader must be joined before output_ is closed, or it could read from a descriptor
    // number that has since been given to something else.
    if (reader_.joinable())
        reader_.join(); // the pipe reports end of file once the program is gone
    if (output_ >= 0) {
        ::close(output_);
        output_ = -1;
    }
    if (!linkFolder_.empty()) {
        // Gone already unless the program was killed.
        ::unlink((linkFolder_ + "/port").c_str());
        ::unlink((linkFolder_ + "/port.new").c_str());
        ::rmdir(linkFolder_.c_str());
        linkFolder_.clear();
    }
}

void SimulatedDongle::readLines()
{
    std::string partial;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(output_, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        // A read may end in the middle of a line. "REA" followed by "DY\nPO" yields the line
        // "READY" and leaves "PO" for the next round.
        partial.append(buffer, std::size_t(count));
        std::vector<std::string> complete;
        for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
            complete.push_back(partial.substr(0, end));
            partial.erase(0, end + 1);
        }
        if (!complete.empty()) {
            // The lock is taken just for the append, not during the blocking read, so waiting
            // callers can go on scanning.
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.insert(lines_.end(), complete.begin(), complete.end());
            arrived_.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A last line without a newline is still kept, and it is in place before ended_ tells waiters
    // that no more will come.
    if (!partial.empty())
        lines_.push_back(partial);
    ended_ = true;
    arrived_.notify_all();
}

std::uint64_t SimulatedDongle::armbandAddress(std::size_t index) const
{
    // An index without an ARMBAND line makes at() throw std::out_of_range.
    return parseMacAddress(macs_.at(index), "-");
}

void SimulatedDongle::send(const std::string& commandLine)
{
    const std::string line = commandLine + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        // A stream socket may take just part of the line, so the loop goes on from the first
        // unsent byte.
        const ssize_t count = ::send(input_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            throw systemError("sending \"" + commandLine + "\" to the simulator");
        sent += std::size_t(count);
    }
}

std::optional<std::string> SimulatedDongle::waitForLine(const Predicate& predicate, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex_);
    std::size_t checked = cursor_;
    for (;;) {
        for (; checked < lines_.size(); ++checked) {
            // The predicate runs with mutex_ held, so it must not call back into members that lock
            // it, such as lines() or skipPending().
            if (predicate(lines_[checked])) {
                cursor_ = checked + 1;
                return lines_[checked];
            }
        }
        // Checked after the scan, so lines printed just before the program ended can still match.
        // Without a match cursor_ stays put, and a later wait sees the same lines again.
        if (ended_)
            return std::nullopt;
        // A time-out counts only if nothing new has arrived meanwhile; otherwise the new lines get
        // one more scan.
        if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout && checked == lines_.size())
            return std::nullopt;
    }
}

std::optional<std::string> SimulatedDongle::waitForLine(const std::string& prefix, std::chrono::milliseconds timeout)
{
    return waitForLine([&prefix](const std::string& line) { return startsWith(line, prefix); }, timeout);
}

std::optional<std::string> SimulatedDongle::command(const std::string& commandLine, std::chrono::milliseconds timeout)
{
    // For "pose 0 fist" the verb is "pose" and the awaited answer "OK pose". A command without a
    // space is its own verb, since substr() then takes the whole text.
    const std::string verb = commandLine.substr(0, commandLine.find(' '));
    std::unique_lock<std::mutex> lock(mutex_);
    // The answer cannot come before the command: look only at later lines,
    // and leave the cursor alone so the command's own reports stay waitable.
    std::size_t checked = lines_.size();
    // The mutex is released while sending, so the reader can keep taking in output even if the
    // write blocks.
    lock.unlock();
    send(commandLine);
    lock.lock();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (; checked < lines_.size(); ++checked) {
            const std::string& line = lines_[checked];
            if (line == "OK " + verb || startsWith(line, "ERROR "))
                return line;
        }
        if (ended_)
            return std::nullopt;
        if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout && checked == lines_.size())
            return std::nullopt;
    }
}

std::vector<std::string> SimulatedDongle::lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void SimulatedDongle::skipPending()
{
    std::lock_guard<std::mutex> lock(mutex_);
    cursor_ = lines_.size();
}

} // namespace vavtest
