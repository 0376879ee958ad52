#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace vavtest {

// Runs the simulated dongle program (vav-dongle-sim) as a child process for
// end-to-end tests: waits until it reports its port, reads its report lines
// on a thread of its own, feeds it command lines, and ends it (SIGTERM, then
// SIGKILL if needed) and reaps it in the destructor.
//
// Lines are matched expect-style: each waitForLine() looks only at lines after
// the last one it matched (or after the start-up lines), so a sequence of
// waits follows the order in which things happened.
//
// All members may be called from any thread.
class SimulatedDongle {
public:
    using Predicate = std::function<bool(const std::string&)>;

    // `arguments` are passed to the program as they are. Throws
    // std::runtime_error, with the lines printed so far, when the program does
    // not come up (bad arguments, no pty) within `startTimeout`.
    explicit SimulatedDongle(std::vector<std::string> arguments = {},
                             std::chrono::milliseconds startTimeout = std::chrono::seconds(10));
    ~SimulatedDongle();
    SimulatedDongle(const SimulatedDongle&) = delete;
    SimulatedDongle& operator=(const SimulatedDongle&) = delete;

    // The path of the first PORT line: the --link path, which is a link of
    // the simulator's own in a temporary folder unless `arguments` name one.
    const std::string& port() const { return port_; }
    // The MAC texts of the ARMBAND lines, by armband index ("01-00-ee-ff-c0-00").
    const std::vector<std::string>& armbandMacs() const { return macs_; }
    // The 48-bit address value of armband `index`, as the transport carries it.
    std::uint64_t armbandAddress(std::size_t index) const;
    pid_t pid() const { return pid_; }

    // Sends one command line ("pose 0 fist"); the newline is added. Throws
    // std::runtime_error when the program has gone.
    void send(const std::string& commandLine);

    // The first unmatched line that satisfies `predicate`, or nothing when
    // none arrives before `timeout` or the program ends first.
    std::optional<std::string> waitForLine(const Predicate& predicate, std::chrono::milliseconds timeout);
    std::optional<std::string> waitForLine(const std::string& prefix, std::chrono::milliseconds timeout);

    // Sends a command and waits for its "OK <verb>" or "ERROR ..." answer;
    // returns that answer, or nothing on a time-out. Does not move the
    // waitForLine() cursor: what the command reported can still be waited for.
    std::optional<std::string> command(const std::string& commandLine,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(5));

    // Every line printed so far, matched or not.
    std::vector<std::string> lines() const;
    // Later waits look only at lines that arrive after this call.
    void skipPending();

    // The program's path, fixed at build time.
    static const char* programPath();

private:
    void readLines();
    void stop();

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::thread reader_;

    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> lines_;
    std::size_t cursor_ = 0;
    bool ended_ = false;

    std::string port_;
    std::vector<std::string> macs_;
    std::string linkFolder_; // ours to remove; empty when the caller chose the link
};

} // namespace vavtest
