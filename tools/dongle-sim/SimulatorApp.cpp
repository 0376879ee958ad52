/*
 * Runs a pseudo-terminal, the simulated dongle and its armbands from one loop. Bytes from the host
 * are decoded into frames for the dongle, and what it answers leaves through output_, which the
 * loop flushes. Console and script lines both end in commands_, while the demo drives the armbands
 * from a timer. plugIn() and unplug() can be called repeatedly and keep pty, output and published
 * link in step. run() returns after a quit command, a stop signal or the loss of the parent
 * process.
 */
#include "tools/dongle-sim/SimulatorApp.h"

#include "common/TextForms.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace vavsim {

namespace {

// The handler does no more than set this, since little else is allowed in a signal handler; the
// loop reads it.
volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int)
{
    stopRequested = 1;
}

// Deterministic and distinct: armband i is 0x00C0FFEE0000 + i + 1.
constexpr std::uint64_t kFirstArmbandMac = 0x00C0FFEE0000;

constexpr std::int64_t kDemoPeriodUs = 1500000;

std::vector<SimulatedArmband*> pointers(const std::vector<std::unique_ptr<SimulatedArmband>>& armbands)
{
    std::vector<SimulatedArmband*> result;
    for (const auto& armband : armbands)
        result.push_back(armband.get());
    return result;
}

// The armbands are held by pointer because their timers capture this and the dongle is given plain
// pointers, so their addresses must not change. featureVectorRate must not be 0, as it is used as
// a divisor.
std::vector<std::unique_ptr<SimulatedArmband>> makeArmbands(const SimulatorOptions& options, TimerQueue& timers,
                                                            Reporter& reporter, const FaultSettings& faults)
{
    std::vector<std::unique_ptr<SimulatedArmband>> armbands;
    for (int i = 0; i < options.armbands; ++i) {
        armbands.push_back(std::make_unique<SimulatedArmband>(i, kFirstArmbandMac + std::uint64_t(i) + 1,
                                                              std::int8_t(options.rssi), timers, reporter,
                                                              faults));
        armbands.back()->setFeatureVectorRate(options.featureVectorRate);
    }
    return armbands;
}

FaultSettings initialFaults(const SimulatorOptions& options)
{
    FaultSettings faults;
    for (const std::string& fault : options.faults)
        faults.apply(fault);
    return faults;
}

DongleModel::Settings dongleSettings(const SimulatorOptions& options)
{
    DongleModel::Settings settings;
    settings.slots = options.slots;
    std::copy(options.firmware, options.firmware + 3, settings.firmware);
    return settings;
}

} // namespace

// Members are built in the order the class declares them, not in the order of this list. The
// declarations must put faults_, timers_ and reporter_ before armbands_, and armbands_ before
// dongle_, because the later ones use the earlier ones during construction.
SimulatorApp::SimulatorApp(const SimulatorOptions& options)
    : options_(options)
    , faults_(initialFaults(options))
    , output_(faults_)
    , armbands_(makeArmbands(options, timers_, reporter_, faults_))
    , dongle_(dongleSettings(options), pointers(armbands_), timers_, output_, reporter_, faults_)
    , commands_(dongle_, armbands_, faults_, reporter_,
                ConsoleCommands::Actions {[this] { unplug(); }, [this] { plugIn(); }, [this] { quit_ = true; },
                                          [this](bool on) { setDemo(on); }})
    , input_(timers_, [this](const std::string& line) { commands_.execute(line); })
    , script_(timers_, [this](const std::string& line) { commands_.execute(line); })
    , parent_(getppid())
{
    if (!options_.stampWrites.empty()) {
        stamps_ = std::fopen(options_.stampWrites.c_str(), "w");
        if (!stamps_)
            throw std::system_error(errno, std::generic_category(), "opening " + options_.stampWrites);
        output_.setWriteStamps(stamps_);
    }
}

// Removes the link once more in case run() ended by an exception, which skips its unplug().
// output_ lets go of the stamp file before it is closed.
SimulatorApp::~SimulatorApp()
{
    removeLink();
    output_.setWriteStamps(nullptr);
    if (stamps_)
        std::fclose(stamps_);
}

// Unplugging first makes this a replug as well. The decoder reset drops half a frame left by the
// last host. The link and the PORT line come last, so a host that follows them finds the dongle
// already attached.
void SimulatorApp::plugIn()
{
    unplug();
    pty_.open();
    decoder_.reset();
    output_.attach(pty_.masterFd());
    dongle_.plugIn();
    publishLink();
    reporter_.line("PORT " + (options_.link.empty() ? pty_.slavePath() : options_.link));
}

// Does nothing without an open pty, so UNPLUGGED is reported once per plug-in. Detaching after
// dongle_.unplug() drops whatever is still queued, and doing it before the close keeps output_
// from holding a closed descriptor.
void SimulatorApp::unplug()
{
    if (!pty_.isOpen())
        return;
    dongle_.unplug();
    output_.detach();
    removeLink();
    pty_.close();
    reporter_.line("UNPLUGGED");
}

void SimulatorApp::publishLink()
{
    if (options_.link.empty())
        return;
    // A new name then rename(): the link is replaced in one step, so a host
    // polling the path never sees it half made.
    const std::string temporary = options_.link + ".new";
    ::unlink(temporary.c_str());
    // symlink() fails if the name exists, hence the unlink() of a leftover above.
    if (::symlink(pty_.slavePath().c_str(), temporary.c_str()) != 0
        || ::rename(temporary.c_str(), options_.link.c_str()) != 0)
        throw std::system_error(errno, std::generic_category(), "publishing " + options_.link);
}

void SimulatorApp::removeLink()
{
    if (!options_.link.empty())
        ::unlink(options_.link.c_str());
}

void SimulatorApp::loadScript()
{
    std::ifstream file(options_.script);
    if (!file)
        throw std::runtime_error("cannot open script " + options_.script + ": " + std::strerror(errno));
    for (std::string line; std::getline(file, line);)
        script_.push(line);
}

void SimulatorApp::setDemo(bool on)
{
    const bool stopping = demoOn_ && !on;
    demoOn_ = on;
    if (stopping) {
        // A pose left showing would be held for good, and a host acts on a
        // held pose for as long as it lasts (a slide a second, say).
        for (auto& armband : armbands_) {
            // demoPosed_ is empty until a first pose has been sent, so the index is checked
            // against its size.
            const auto index = std::size_t(armband->index());
            if (index < demoPosed_.size() && demoPosed_[index] && armband->pose(0))
                reporter_.line("DEMO " + std::to_string(armband->index()) + " pose rest");
        }
        demoPosed_.clear();
    }
    // Switching off leaves the pending timer in place, and demoStep() then finds demoOn_ false.
    // This flag keeps off and on again within 1.5 s from starting a second chain of timers.
    if (on && !demoScheduled_) {
        demoScheduled_ = true;
        timers_.after(kDemoPeriodUs, [this] { demoStep(); });
    }
}

// An armband not yet synced gets its sync in this round and a pose in the next; a sync that could
// not be sent is tried again each round. Clearing demoScheduled_ first lets the closing
// setDemo(true) arm the next round.
void SimulatorApp::demoStep()
{
    demoScheduled_ = false;
    if (!demoOn_)
        return;
    for (auto& armband : armbands_) {
        if (!armband->connected())
            continue;
        if (!armband->synced()) {
            armband->sync(1);
            reporter_.line("DEMO " + std::to_string(armband->index()) + " sync right");
            continue;
        }
        // A pose that was not sent leaves the flag alone, as the host still shows the earlier one.
        if (armband->pose(std::uint16_t(demoPose_))) {
            demoPosed_.resize(armbands_.size());
            demoPosed_[std::size_t(armband->index())] = demoPose_ != 0;
        }
        reporter_.line("DEMO " + std::to_string(armband->index()) + " pose "
                       + ConsoleCommands::kPoseNames[demoPose_]);
    }
    demoPose_ = (demoPose_ + 1) % 6;
    setDemo(true);
}

void SimulatorApp::readMaster()
{
    std::uint8_t buffer[4096];
    for (;;) {
        const ssize_t count = ::read(pty_.masterFd(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return; // EAGAIN, or EIO while no host holds the port
        // A silent dongle takes bytes in and answers nothing.
        if (faults_.silenced(TimerQueue::nowUs()))
            continue;
        decoder_.feed(buffer, std::size_t(count));
        BgapiFrame frame;
        while (pty_.isOpen() && decoder_.next(frame))
            dongle_.onHostFrame(frame);
        // Handling a frame can close the port, so it is checked before each frame and here before
        // the next read.
        if (!pty_.isOpen())
            return;
    }
}

void SimulatorApp::readInput()
{
    char buffer[4096];
    // One read per wake-up: standard input may be in blocking mode, where a second read could
    // stall the loop.
    const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (count < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (count <= 0) {
        // End of input is not the end of the simulator: it may run detached.
        inputOpen_ = false;
        return;
    }
    inputLine_.append(buffer, std::size_t(count));
    // Input of "ab\r\ncd" pushes "ab" and keeps "cd" until its newline arrives.
    for (std::size_t end; (end = inputLine_.find('\n')) != std::string::npos;) {
        std::string line = inputLine_.substr(0, end);
        inputLine_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        input_.push(line);
    }
}

int SimulatorApp::run()
{
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
    // The stop signals are only let in while the loop waits in ppoll, so a
    // signal can never slip in between the check and the wait.
    sigset_t blocked;
    sigset_t waiting;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGHUP);
    // waiting receives the former mask; the stop signals are then removed from it in case they
    // were blocked when the process started.
    sigprocmask(SIG_BLOCK, &blocked, &waiting);
    sigdelset(&waiting, SIGTERM);
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGHUP);

    plugIn();
    for (const auto& armband : armbands_)
        reporter_.line("ARMBAND " + std::to_string(armband->index()) + " " + formatMacAddress(armband->mac(), "-"));
    reporter_.line("READY");
    if (!options_.script.empty())
        loadScript();
    if (options_.demo)
        setDemo(true);

    while (!quit_ && !stopRequested) {
        timers_.runDue();
        bool writable = output_.flush(TimerQueue::nowUs());
        // A timer may have run the quit command; without this check the loop would first wait in
        // ppoll.
        if (quit_)
            break;

        pollfd fds[2];
        nfds_t count = 0;
        int masterIndex = -1;
        int inputIndex = -1;
        // POLLOUT is asked for only after a flush that found the descriptor full; otherwise a
        // writable pty would end each wait at once.
        if (pty_.isOpen()) {
            masterIndex = int(count);
            fds[count++] = pollfd {pty_.masterFd(), short(POLLIN | (writable ? 0 : POLLOUT)), 0};
        }
        if (inputOpen_) {
            inputIndex = int(count);
            fds[count++] = pollfd {STDIN_FILENO, POLLIN, 0};
        }
        // Wake at least every 200 ms to notice that the parent has gone.
        const std::int64_t now = TimerQueue::nowUs();
        std::int64_t wake = std::min({timers_.nextDeadline(), output_.nextDueUs(), now + 200000});
        // With a full descriptor the head of the queue may already be due, which would make the
        // wait zero and the loop spin. POLLOUT wakes it instead.
        if (!writable)
            wake = std::min(timers_.nextDeadline(), now + 200000);
        // A deadline already past gives 0; one 150 ms ahead gives 0 s and 150000000 ns.
        const std::int64_t waitUs = std::max<std::int64_t>(0, wake - now);
        timespec timeout {time_t(waitUs / 1000000), long(waitUs % 1000000) * 1000};
        const int ready = ppoll(fds, count, &timeout, &waiting);
        // EINTR is how a stop signal ends the wait: the loop goes round and its condition sees the
        // flag.
        if (ready < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "ppoll");
        if (getppid() != parent_)
            break; // orphaned: whoever started us is gone
        if (ready <= 0)
            continue;
        if (masterIndex >= 0 && (fds[masterIndex].revents & POLLIN))
            readMaster();
        // A hang-up also goes to readInput(), whose read then returns 0 and takes the input out of
        // the poll set; left there, it would wake the loop at once each time.
        if (inputIndex >= 0 && (fds[inputIndex].revents & (POLLIN | POLLHUP | POLLERR)))
            readInput();
    }
    unplug();
    return 0;
}

} // namespace vavsim
