// bench-server-memory: what hostile or careless local clients cost the SDK
// server in memory. Each scenario runs on a process tree of its own:
// vav-dongle-sim with 8 armbands, vav-sdk-host paired with all of them, and
// one client that reads everything. The figures are the host's resident size
// (VmRSS from /proc) before, at the peak of, and after the scenario:
//   - 60 clients that ask for EMG from every armband and never read;
//   - one client sending pings as fast as it can and never reading;
//   - 10 000 connect/close cycles.
// And what another user's programs cost this user's clients in time (run as
// root, which can act as another user): the largest gap in the reader's EMG
// stream and the time a same-user upgrade takes, first unloaded, then while
// processes of uid 65534 hold 100 000 loopback sockets and flood the server
// with upgrade requests (each refused).
// usage: bench-server-memory [--pings N] [--cycles N] [--stall-seconds S]
//                            [--other-user-sockets N] [--flood-seconds S] [--only-other-user]

#include "bench/pipeline/ChildProcess.h"
#include "tests/hub/server/RawWebSocketClient.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using servertest::RawWebSocketClient;
using vavbench::ChildProcess;

namespace {

// Sets the simulator's armband count, the host's --pair value and the number of connect events the
// reader waits for. These must agree, or the Tree constructor waits for armbands that do not come.
constexpr int kArmbands = 8;
// Limit for the peak in the stalled-client and ping scenarios; churn is judged by growth instead.
constexpr double kTargetMiB = 150.0;
// What "flat across churn" allows: allocator noise, not a leak per cycle.
constexpr double kChurnGrowthMiB = 8.0;

// Values from the command line, with defaults for the full run. main stores the numbers as atoi
// returns them, without a range check.
struct Settings {
    int pings = 1000000;
    int cycles = 10000;
    // Long enough for the kernel's socket buffers (up to 4 MiB each) to fill,
    // and then the server's backlog of every stalled client.
    int stallSeconds = 30;
    // Total over all holder processes, counting both ends of each connection.
    int otherUserSockets = 100000;
    // Length of each of the two timed windows, unloaded and flooded. The flooders themselves are
    // given one second more.
    int floodSeconds = 10;
    bool onlyOtherUser = false;
};

// Used as both the user id and the group id of the forked children.
constexpr unsigned kOtherUid = 65534;
constexpr int kFlooders = 4;
constexpr double kMaxGapTargetMs = 100;
constexpr double kUpgradeTargetMs = 50;

// Finds the line that starts with VmRSS and converts its kB figure: "VmRSS:  51200 kB" gives 50.0,
// as stod skips the blanks and stops at the unit. When the process is gone or has no such line the
// result is 0, which cannot lower a peak kept with std::max.
double residentMiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// The caller must know that the line starts with the prefix; the text itself is not compared.
// "PORT 4711" with "PORT " gives "4711".
std::string afterPrefix(const std::string& line, const std::string& prefix)
{
    return line.substr(prefix.size());
}

// The simulator, the host paired with every armband, and a reading client
// that has seen every armband connect.
struct Tree {
    // Members are destroyed in reverse order, so the reader goes before the host and the host
    // before the simulator it depends on. The same holds for those already built when the
    // constructor throws.
    std::unique_ptr<ChildProcess> simulator;
    std::unique_ptr<ChildProcess> host;
    // The host's port as read from its LISTENING line. The scenarios open their own clients on it.
    std::uint16_t port = 0;
    std::unique_ptr<RawWebSocketClient> reader;

    // Each step needs a value from the one before: the simulator's port goes into the host's
    // environment, and the host's port is what the reader connects to. Any step that times out
    // throws, so a finished Tree is ready for measuring.
    Tree()
    {
        simulator = std::make_unique<ChildProcess>(
            std::vector<std::string>{VAV_DONGLE_SIM_PATH, "--armbands", std::to_string(kArmbands)});
        if (!simulator->waitForLine("READY", std::chrono::seconds(10)))
            throw std::runtime_error("vav-dongle-sim did not start");
        const auto dongle = simulator->waitForLine("PORT ", std::chrono::seconds(1));
        if (!dongle)
            throw std::runtime_error("vav-dongle-sim reported no port");
        // Port 0 leaves the choice of a free port to the system, so trees do not collide with each
        // other or with a server already running. The real number comes from the LISTENING line.
        host = std::make_unique<ChildProcess>(
            std::vector<std::string>{VAV_SDK_HOST_PATH, "--port", "0", "--pair", std::to_string(kArmbands)},
            std::vector<std::string>{"VAV_CONNECT_DONGLE_PORT=" + afterPrefix(*dongle, "PORT ")});
        const auto listening = host->waitForLine("LISTENING ", std::chrono::seconds(30));
        if (!listening)
            throw std::runtime_error("vav-sdk-host did not start listening");
        port = static_cast<std::uint16_t>(std::stoi(afterPrefix(*listening, "LISTENING ")));
        reader = std::make_unique<RawWebSocketClient>(port);
        // 101 is the HTTP status for switching protocols, the answer to an accepted WebSocket
        // upgrade.
        if (reader->upgrade() != 101)
            throw std::runtime_error("the reading client was refused");
        int connected = 0;
        // Counts connect events, not distinct armbands. The 30 seconds apply to each message, so
        // the wait as a whole can last longer while other messages keep arriving.
        while (connected < kArmbands) {
            const auto text = reader->readText(std::chrono::seconds(30));
            if (!text)
                throw std::runtime_error("the armbands did not all connect");
            if (text->find("\"type\":\"connected\"") != std::string::npos)
                ++connected;
        }
    }

    // Reads what the reader has been sent for `duration`; false when its
    // stream ended (it was closed).
    bool readFor(std::chrono::milliseconds duration)
    {
        // The deadline is fixed once, so a busy stream cannot extend the call.
        const auto end = std::chrono::steady_clock::now() + duration;
        for (;;) {
            // The cast drops fractions of a millisecond, so a remainder of 0.7 ms counts as 0 and
            // ends the call instead of asking for a zero wait.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return true;
            // An empty result is not an error here: the loop goes round and checks the deadline
            // again.
            const auto frame = reader->readFrame(left);
            // Opcode 1 is a text frame. The type is found by a plain text search, which relies on
            // the server writing its JSON without blanks around the colon.
            if (frame && frame->opcode == 1 && frame->payload.find("\"type\":\"emg\"") != std::string::npos)
                ++emgRead;
            // Opcode 8 is the WebSocket close frame, the one thing that makes this function return
            // false. The scenarios turn that into a failed verdict, because a well-behaved client
            // must not suffer for the others.
            if (frame && frame->opcode == 8) {
                std::fprintf(stderr, "bench-server-memory: the reader was closed with %d\n", frame->closeCode());
                return false;
            }
        }
    }

    // Sends one command per armband, with the ids 0 to 7 as numbers in the JSON. The answers are
    // not awaited.
    void wantEmg(RawWebSocketClient& client)
    {
        for (int vav = 0; vav < kArmbands; ++vav)
            client.sendText(R"(["command",{"command":"set_stream_emg","vav":)" + std::to_string(vav) +
                            R"(,"type":"enabled"}])");
    }

    pid_t pid() const { return host->pid(); }
    // Runs on across calls of readFor for the life of the tree, so a rate has to be divided by the
    // whole time read.
    std::uint64_t emgRead = 0;
};

// The column widths match the heading that main prints above the scenarios.
void row(const char* what, double before, double peak, double after, const char* verdict)
{
    std::printf("  %-34s %8.1f %8.1f %8.1f   %s\n", what, before, peak, after, verdict);
}

// Opens 60 clients that subscribe and then leave their sockets unread, while the regular reader
// keeps up. The verdict rests on the reader staying connected and on the peak.
void stalledClients(const Settings& settings)
{
    Tree tree;
    const double before = residentMiB(tree.pid());
    std::vector<std::unique_ptr<RawWebSocketClient>> stalled;
    for (int i = 0; i < 60; ++i) {
        auto client = std::make_unique<RawWebSocketClient>(tree.port, 4096);
        if (client->upgrade() != 101)
            throw std::runtime_error("a stalled client was refused");
        tree.wantEmg(*client);
        // Holding the clients in the vector keeps their connections open; nothing in this function
        // reads from them after the upgrade.
        stalled.push_back(std::move(client));
    }
    // The reader takes the same streams, and keeps up with them.
    tree.wantEmg(*tree.reader);
    double peak = before;
    bool served = true;
    // Reading and sampling take turns in steps of 250 ms, so 30 seconds make 120 samples. A peak
    // shorter than one step can be missed.
    for (int s = 0; s < settings.stallSeconds * 4; ++s) {
        // The call stands to the left of && so that it still runs once served is false. Swapped, a
        // closed reader would skip the waiting and the loop would finish at once.
        served = tree.readFor(std::chrono::milliseconds(250)) && served;
        peak = std::max(peak, residentMiB(tree.pid()));
    }
    // Destroying the clients drops their connections. The second of reading that follows gives the
    // server time to notice and release their backlogs before the last sample.
    stalled.clear();
    served = tree.readFor(std::chrono::seconds(1)) && served;
    const double after = residentMiB(tree.pid());
    // The divisor is one larger than the stall time because the counter also includes the second
    // read after the clients were dropped.
    std::printf("  (the reader got %.0f EMG events a second meanwhile; each stalled client was sent the same)\n",
                double(tree.emgRead) / (settings.stallSeconds + 1));
    // The reader is checked first, since a low peak means little if the well-behaved client was
    // cut off.
    row("60 stalled clients (EMG x 8)", before, peak, after,
        !served ? "FAIL (reader closed)" : peak < kTargetMiB ? "ok (< 150 MiB)" : "FAIL (>= 150 MiB)");
}

// Sends pings from this thread while a second thread samples memory, then expects the server to
// have closed the flooder and kept the reader.
void pingFlood(const Settings& settings)
{
    Tree tree;
    const double before = residentMiB(tree.pid());
    RawWebSocketClient flooder(tree.port, 4096);
    if (flooder.upgrade() != 101)
        throw std::runtime_error("the flooder was refused");
    double peak = before;
    bool flooding = true;
    // The send loop leaves no room for sampling, so a thread looks every 20 ms. It updates peak
    // until the join below, and this thread reads peak after that.
    std::thread sampler([&] {
        while (flooding) {
            peak = std::max(peak, residentMiB(tree.pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // 125 bytes is the largest payload the WebSocket protocol allows in a control frame, so each
    // ping asks for the largest possible pong.
    const std::string payload(125, 'p');
    const auto started = std::chrono::steady_clock::now();
    int sent = 0;
    // Opcode 9 is a ping. A failed send ends the loop early, which is the expected course once the
    // server gives up on the client, so sent may stay below the requested count.
    while (sent < settings.pings && flooder.sendFrame(9, payload))
        ++sent;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    flooding = false;
    sampler.join();
    // Waits up to 15 seconds for the end of the connection. Without that end the scenario fails
    // even when memory stayed low.
    const bool closed = flooder.waitForEnd(std::chrono::seconds(15));
    flooder.close();
    const bool served = tree.readFor(std::chrono::seconds(1));
    const double after = residentMiB(tree.pid());
    std::printf("  (%d pings of 125 bytes sent in %.1f s; the server closed the flooder: %s)\n", sent, seconds,
                closed ? "yes" : "no");
    row("ping flood", before, peak, after,
        !served ? "FAIL (reader closed)"
        : !closed ? "FAIL (flooder never closed)"
        : peak < kTargetMiB ? "ok (< 150 MiB)"
                            : "FAIL (>= 150 MiB)");
}

// Opens and closes one connection after another and compares the memory at the end with the level
// after a quarter of the cycles, when first-use allocations are mostly done.
void churn(const Settings& settings)
{
    Tree tree;
    const double before = residentMiB(tree.pid());
    double peak = before;
    // The base for the growth check. With 10000 cycles it is sampled at cycle 2500; the start
    // value is a fallback.
    double quarter = before;
    for (int i = 0; i < settings.cycles; ++i) {
        RawWebSocketClient client(tree.port);
        // A refused attempt uses up its cycle and is not repeated. The short read doubles as a
        // pause.
        if (client.upgrade() != 101) {
            // The cap counts sockets until the server has seen them go.
            tree.readFor(std::chrono::milliseconds(50));
            continue;
        }
        // Opcode 8 with the bytes 03 e8, which is 1000 in network byte order: the status code for
        // a normal closure.
        client.sendFrame(8, std::string("\x03\xe8", 2));
        // Waiting for the server's side to finish keeps closing connections from piling up and
        // running into its limit.
        client.waitForEnd(std::chrono::seconds(5));
        // Samples every 500th cycle, as reading /proc each time would slow the churn. The reader
        // gets a brief turn then too.
        if (i % 500 == 0) {
            peak = std::max(peak, residentMiB(tree.pid()));
            tree.readFor(std::chrono::milliseconds(1));
        }
        if (i == settings.cycles / 4)
            quarter = residentMiB(tree.pid());
    }
    const bool served = tree.readFor(std::chrono::seconds(1));
    const double after = residentMiB(tree.pid());
    std::printf("  (resident after a quarter of the cycles: %.1f MiB)\n", quarter);
    // Growth is the end less the quarter mark: 43 MiB after 40 MiB is 3 and passes, and shrinking
    // passes as well. The peak is shown but not judged.
    row((std::to_string(settings.cycles) + " connect/close cycles").c_str(), before, peak, after,
        !served                               ? "FAIL (reader closed)"
        : after - quarter < kChurnGrowthMiB ? "ok (flat)"
                                              : "FAIL (grows with churn)");
}

// A child of user kOtherUid running `body`, with room for `files`
// descriptors. The benchmark has threads: after the fork, system calls only.
template <typename Body>
pid_t forkAsOtherUser(rlim_t files, Body body)
{
    // The parent returns here with the child's pid and has to reap it; the lines below run in the
    // child.
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    const rlimit limit{files, files};
    // The order matters. Raising the hard descriptor limit needs root, and so does changing the
    // group, so both come before setuid gives root up. Status 3 marks a child that failed to set
    // itself up.
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 || ::setgid(kOtherUid) != 0 || ::setuid(kOtherUid) != 0)
        ::_exit(3);
    // The child leaves through _exit, so it runs no destructors of objects copied from the parent
    // and does not print the parent's buffered output a second time.
    body();
    ::_exit(0);
}

int loopbackSocket(std::uint16_t port, bool listening)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int result = listening ? ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address)
                                 : ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // A failed socket call needs no check of its own before this: bind or connect on -1 fails too.
    // Whatever was opened is closed again, so a failure leaks no descriptor.
    if (fd < 0 || result != 0 || (listening && ::listen(fd, 4096) != 0)) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// Holds `count` loopback sockets (connected pairs, over several listeners so
// that the ephemeral ports last), says "R" on `ready`, and waits to be killed.
void holdSockets(int count, int ready)
{
    constexpr int kListeners = 8;
    int listeners[kListeners];
    std::uint16_t ports[kListeners];
    for (int i = 0; i < kListeners; ++i) {
        // Port 0 lets the kernel choose, and getsockname then tells which port it was.
        listeners[i] = loopbackSocket(0, true);
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        if (listeners[i] < 0 || ::getsockname(listeners[i], reinterpret_cast<sockaddr*>(&bound), &length) != 0)
            ::_exit(4);
        ports[i] = ntohs(bound.sin_port);
    }
    // Each round makes two sockets, the connecting and the accepted end, so 1000 means 500 rounds;
    // the listeners come on top. accept does not wait long, as the connection is already in the
    // listener's queue. The descriptors are dropped on purpose: they stay open until the process
    // dies.
    for (int i = 0; i < count / 2; ++i) {
        if (loopbackSocket(ports[i % kListeners], false) < 0 || ::accept(listeners[i % kListeners], nullptr, nullptr) < 0)
            ::_exit(5);
    }
    (void)!::write(ready, "R", 1);
    // pause returns after a handled signal, so it sits in a loop.
    for (;;)
        ::pause();
}

// Asks for upgrades one after another for `seconds`, reading each answer to
// its end; writes how many were answered 403 and how many otherwise.
void floodUpgrades(std::uint16_t port, const char* request, std::size_t requestSize, int seconds, int out)
{
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    // Index 0 counts the 403 answers, index 1 everything else, including empty ones. The pair goes
    // out in a single write far below the pipe's atomic limit, so several flooders can share one
    // pipe without mixing their numbers.
    long counts[2] = {0, 0};
    char answer[512];
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // Compares whole seconds, so the run can be up to a second short: started at 10.9 with 11
        // seconds to go, it stops at 21.0.
        if (now.tv_sec - start.tv_sec >= seconds)
            break;
        const int fd = loopbackSocket(port, false);
        // A connection that could not be made is tried again and is not counted as an answer.
        if (fd < 0)
            continue;
        std::size_t got = 0;
        // MSG_NOSIGNAL turns a connection closed by the server into an error return. Otherwise
        // SIGPIPE would kill the flooder before it could report.
        if (::send(fd, request, requestSize, MSG_NOSIGNAL) == static_cast<ssize_t>(requestSize)) {
            // Reads until the server closes, an error occurs or the buffer is full.
            for (ssize_t n; got < sizeof answer && (n = ::recv(fd, answer + got, sizeof answer - got, 0)) > 0;)
                got += std::size_t(n);
        }
        ::close(fd);
        // In "HTTP/1.1 403" the status starts at offset 9, so 12 bytes must have arrived before it
        // can be compared.
        ++counts[got >= 12 && std::memcmp(answer + 9, "403", 3) == 0 ? 0 : 1];
    }
    (void)!::write(out, counts, sizeof counts);
}

// Result of one timed window. Two of these, unloaded and flooded, are printed side by side.
struct TimeFigures {
    double maxGapMs = 0;
    double upgradeMaxMs = 0;
    double upgradeMedianMs = 0;
    // Counts upgrades answered 101; the others are reported on stderr and left out of the times.
    int upgrades = 0;
    bool served = true;
};

// For `seconds`: the largest gap between two frames of the reader's stream,
// and the time each same-user upgrade (one every 50 ms) takes to its 101.
TimeFigures measureTimes(Tree& tree, int seconds)
{
    TimeFigures figures;
    std::atomic<bool> measuring{true};
    std::vector<double> upgrades;
    // Upgrades run on a thread of their own so that waiting for one does not delay the reader and
    // appear as a gap in its stream. The vector belongs to this thread until the join.
    std::thread upgrading([&] {
        while (measuring) {
            const auto started = std::chrono::steady_clock::now();
            // The clock already runs when the client is constructed, so the figure includes making
            // the connection as well as the upgrade.
            RawWebSocketClient client(tree.port);
            const int status = client.upgrade();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            if (status == 101)
                upgrades.push_back(ms);
            else
                std::fprintf(stderr, "bench-server-memory: a same-user upgrade was answered %d\n", status);
            client.close();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The first gap runs from here to the first frame, so the stream should already be flowing
    // when the window opens.
    auto last = std::chrono::steady_clock::now();
    while (figures.served) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            break;
        // Waits no longer than the rest of the window, so a silent stream cannot hold the loop
        // past its end.
        const auto frame = tree.reader->readFrame(std::chrono::duration_cast<std::chrono::milliseconds>(end - now));
        const auto at = std::chrono::steady_clock::now();
        if (!frame)
            continue;
        if (frame->opcode == 8) {
            figures.served = false;
            break;
        }
        // Any frame other than a close ends a gap, whatever it carries.
        figures.maxGapMs = std::max(figures.maxGapMs, std::chrono::duration<double, std::milli>(at - last).count());
        last = at;
    }
    // The flag lets the thread finish its current upgrade and pause. Only after the join may its
    // vector be read.
    measuring = false;
    upgrading.join();
    figures.upgrades = int(upgrades.size());
    if (!upgrades.empty()) {
        std::sort(upgrades.begin(), upgrades.end());
        figures.upgradeMaxMs = upgrades.back();
        // Takes the upper middle of the sorted times: of four values, the third.
        figures.upgradeMedianMs = upgrades[upgrades.size() / 2];
    }
    return figures;
}

// Measures the same window twice on one tree, first quiet and then with the other user's processes
// running, so that the two columns differ by the load alone.
void otherUsersFlood(const Settings& settings)
{
    if (::geteuid() != 0) {
        std::printf("  another user's flood: skipped (only root can act as another user)\n");
        return;
    }
    Tree tree;
    tree.wantEmg(*tree.reader);
    // Lets the EMG streams get going, so that their start does not count as a gap in the unloaded
    // figure.
    tree.readFor(std::chrono::seconds(1));
    const TimeFigures unloaded = measureTimes(tree, settings.floodSeconds);

    // As many processes as the descriptor limit asks for (it may not be
    // raised past its hard limit).
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // Leaves 64 descriptors of the hard limit unused, caps the rest at 1048576 so an unlimited
    // value fits an int, and rounds down to an even number because sockets come in pairs. A hard
    // limit of 4096 gives 4032 per process, so 100000 sockets take 25 processes, the last holding
    // 3232. The minimum of 2 keeps the loop below moving forward.
    const int perHolder = std::max(2, int(std::min<rlim_t>(files.rlim_max - 64, 1 << 20)) / 2 * 2);
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    std::vector<pid_t> holders;
    for (int left = settings.otherUserSockets; left > 0; left -= perHolder) {
        const int count = std::min(left, perHolder);
        // The 32 extra descriptors cover the listeners and what the child inherits from the
        // parent.
        holders.push_back(forkAsOtherUser(rlim_t(count) + 32, [&] { holdSockets(count, ready[1]); }));
    }
    ::close(ready[1]);
    bool holding = true;
    // Expects one byte per holder, in any order, and waits up to five minutes for each. The parent
    // has closed its own write end, so if no holder is left the read returns 0 and the wait ends
    // as a failure.
    for (std::size_t i = 0; i < holders.size() && holding; ++i) {
        pollfd waitReady{ready[0], POLLIN, 0};
        char readyByte = 0;
        holding = ::poll(&waitReady, 1, 300000) == 1 && ::read(ready[0], &readyByte, 1) == 1;
    }
    ::close(ready[0]);
    // Signals all holders before waiting for the first, so they tear down their sockets at the
    // same time. waitpid then removes the zombies.
    const auto endHolders = [&] {
        for (const pid_t holder : holders)
            ::kill(holder, SIGKILL);
        for (const pid_t holder : holders)
            ::waitpid(holder, nullptr, 0);
    };
    if (!holding) {
        endHolders();
        throw std::runtime_error("the other user's processes could not open their sockets");
    }
    // Built before the fork, because the children may not allocate memory afterwards; they just
    // use the pointer and the length.
    const std::string request = "GET /vav/3?appid=com.example.flood HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                                "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    int counts[2];
    if (::pipe2(counts, O_CLOEXEC) != 0)
        throw std::runtime_error("no pipe");
    std::vector<pid_t> flooders;
    const int floodFor = settings.floodSeconds + 1;
    for (int i = 0; i < kFlooders; ++i)
        flooders.push_back(forkAsOtherUser(1024, [&] {
            floodUpgrades(tree.port, request.data(), request.size(), floodFor, counts[1]);
        }));
    ::close(counts[1]);
    // Gives the flooders half a second to reach full speed before the second window opens.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const TimeFigures flooded = measureTimes(tree, settings.floodSeconds);
    long refused = 0, answeredOtherwise = 0;
    for (const pid_t flooder : flooders) {
        long pair[2] = {0, 0};
        // Each read takes one pair, not necessarily from the flooder this round reaps. That does
        // not matter, as the pairs are only added up. The read blocks until a pair arrives, or
        // returns 0 once no flooder holds the write end.
        if (::read(counts[0], pair, sizeof pair) == sizeof pair) {
            refused += pair[0];
            answeredOtherwise += pair[1];
        }
        ::waitpid(flooder, nullptr, 0);
    }
    ::close(counts[0]);
    // The holders live until here so that their sockets stay open throughout the flooded window.
    endHolders();

    std::printf("\n  another user's flood: uid %u holds %d loopback sockets (in %zu processes), %d more ask for upgrades\n"
                "  (%ld refused with 403 in %d s, %ld answered otherwise); at least %d same-user upgrades timed in each %d s\n\n",
                kOtherUid, settings.otherUserSockets, holders.size(), kFlooders, refused, floodFor, answeredOtherwise,
                std::min(unloaded.upgrades, flooded.upgrades), settings.floodSeconds);
    std::printf("  %-34s %8s %8s   %s\n", "figure (ms)", "unloaded", "flooded", "verdict");
    // The verdicts look at the flooded column; the unloaded one shows how much the load added.
    std::printf("  %-34s %8.1f %8.1f   %s\n", "reader's largest stream gap", unloaded.maxGapMs, flooded.maxGapMs,
                !flooded.served ? "FAIL (reader closed)"
                : flooded.maxGapMs < kMaxGapTargetMs ? "ok (< 100 ms)"
                                                     : "FAIL (>= 100 ms)");
    std::printf("  %-34s %8.1f %8.1f   %s\n", "same-user upgrade, slowest", unloaded.upgradeMaxMs,
                flooded.upgradeMaxMs, flooded.upgradeMaxMs < kUpgradeTargetMs ? "ok (< 50 ms)" : "FAIL (>= 50 ms)");
    std::printf("  %-34s %8.1f %8.1f\n", "same-user upgrade, median", unloaded.upgradeMedianMs,
                flooded.upgradeMedianMs);
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::printf("usage: bench-server-memory [--pings N] [--cycles N] [--stall-seconds S]\n"
                        "                           [--other-user-sockets N] [--flood-seconds S] [--only-other-user]\n");
            return 0;
        }
        // The one measuring option without a value, so it is handled before the check for a
        // following argument.
        if (option == "--only-other-user") {
            settings.onlyOtherUser = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "bench-server-memory: %s needs a value\n", option.c_str());
            return 2;
        }
        // Advances past the value, so the loop continues with the next option. Text that is not a
        // number becomes 0.
        const int value = std::atoi(argv[++i]);
        if (option == "--pings")
            settings.pings = value;
        else if (option == "--cycles")
            settings.cycles = value;
        else if (option == "--stall-seconds")
            settings.stallSeconds = value;
        else if (option == "--other-user-sockets")
            settings.otherUserSockets = value;
        else if (option == "--flood-seconds")
            settings.floodSeconds = value;
        else {
            std::fprintf(stderr, "bench-server-memory: unknown argument: %s\n", option.c_str());
            return 2;
        }
    }
    std::printf("\nbench-server-memory: resident size of vav-sdk-host (MiB), %d simulated armbands streaming,\n"
                "one client reading all along; target under %.0f MiB, flat across churn\n\n",
                kArmbands, kTargetMiB);
    // An exception from any scenario ends the run with status 1 and skips those after it. A FAIL
    // verdict is just printed and leaves the status at 0, so a caller has to read the table.
    try {
        if (!settings.onlyOtherUser) {
            std::printf("  %-34s %8s %8s %8s   %s\n", "scenario", "before", "peak", "after", "verdict");
            stalledClients(settings);
            pingFlood(settings);
            churn(settings);
        }
        otherUsersFlood(settings);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench-server-memory: %s\n", e.what());
        return 1;
    }
    return 0;
}
