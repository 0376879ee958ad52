/*
 * Measures what a bare process spends on reading packets from a pty. measurePtyFloor() opens the
 * pty, forks a reader and then a writer, samples the reader's /proc counters at both ends of the
 * window and kills both children. The child functions do not return: they run until a signal or
 * _exit() ends them, so a child never falls through into the parent's code.
 */
#include "bench/pipeline/PtyFloor.h"

#include "bench/pipeline/ProcessCpu.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace vavbench {
namespace {

// An attribute-value event carries 9 bytes besides the value: the motion
// value is 20 bytes, an EMG value 16 (two samples of eight sensors).
constexpr std::size_t kEventOverhead = 9;

[[noreturn]] void writePackets(int master, const std::vector<PtyStream>& streams)
{
    // Each stream starts at a phase of its own, as armbands that connected at
    // unrelated times do; one write per packet, as the simulator makes.
    std::mt19937 random(12345);
    // The fixed seed gives the same phases in each run. A 50 Hz stream has a period of 20000000 ns
    // and starts somewhere within its first period.
    const std::int64_t start = monotonicNs();
    std::vector<std::int64_t> due;
    std::vector<std::int64_t> period;
    for (const PtyStream& stream : streams) {
        period.push_back(std::int64_t(1e9 / stream.hz));
        due.push_back(start + std::int64_t(random() % std::uint64_t(period.back())));
    }
    std::vector<char> packet(256, 0);
    for (;;) {
        // The stream that is due first is served next, so one thread keeps the pace of them all.
        const std::size_t next = std::size_t(std::min_element(due.begin(), due.end()) - due.begin());
        const timespec at{time_t(due[next] / 1000000000), long(due[next] % 1000000000)};
        // Sleeping until an absolute time keeps the time spent writing from adding up as drift,
        // and lets an interrupted sleep restart unchanged. The function returns the error number
        // itself and leaves errno alone.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
        if (::write(master, packet.data(), std::min(streams[next].bytes, packet.size())) < 0 && errno != EAGAIN)
            _exit(0);
        due[next] += period[next];
    }
}

[[noreturn]] void readPackets(const std::string& slavePath, bool handOff)
{
    const int port = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port < 0)
        _exit(1);
    // Without raw mode the terminal layer would hold bytes back until a newline and echo them to
    // the writer's side.
    termios raw{};
    if (tcgetattr(port, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(port, TCSANOW, &raw);
    }
    const int wake = handOff ? eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
    if (handOff) {
        std::thread([wake] {
            pollfd waiting{wake, POLLIN, 0};
            for (;;) {
                if (::poll(&waiting, 1, -1) > 0) {
                    // One read sets the eventfd's counter back to zero, so several hand-offs made
                    // before it merge into one wakeup.
                    std::uint64_t count = 0;
                    if (::read(wake, &count, sizeof count) < 0 && errno != EAGAIN)
                        _exit(1);
                }
            }
        }).detach();
    }
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event interest{};
    interest.events = EPOLLIN;
    if (epoll < 0 || epoll_ctl(epoll, EPOLL_CTL_ADD, port, &interest) != 0)
        _exit(1);
    char buffer[4096];
    for (;;) {
        epoll_event ready{};
        if (epoll_wait(epoll, &ready, 1, -1) <= 0)
            continue;
        bool read = false;
        // The port is non-blocking, so the read that finds it empty returns an error and the loop
        // goes back to epoll.
        while (::read(port, buffer, sizeof buffer) > 0)
            read = true;
        if (read && handOff) {
            const std::uint64_t one = 1;
            if (::write(wake, &one, sizeof one) < 0 && errno != EAGAIN)
                _exit(1);
        }
    }
}

void stop(pid_t child)
{
    // A failed fork leaves -1 here, and kill() with -1 would signal every process this user may
    // signal.
    if (child <= 0)
        return;
    ::kill(child, SIGKILL);
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

std::vector<PtyStream> armbandStreams(bool emg)
{
    // Motion packets are 9 + 20 = 29 bytes at 50 Hz, EMG packets 9 + 16 = 25 bytes at 100 Hz.
    std::vector<PtyStream> streams{{50, kEventOverhead + 20}};
    if (emg)
        streams.push_back({100, kEventOverhead + 16});
    return streams;
}

PtyFloor measurePtyFloor(const std::vector<PtyStream>& streams, bool handOff, double seconds)
{
    PtyFloor floor;
    if (streams.empty())
        return floor;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        if (master >= 0)
            ::close(master);
        return floor;
    }
    const char* name = ptsname(master);
    const std::string slavePath = name ? name : "";
    // Held open here until both children run, so the pty outlives a slow start.
    const int slave = slavePath.empty() ? -1 : ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        ::close(master);
        return floor;
    }

    const pid_t reader = ::fork();
    if (reader == 0)
        readPackets(slavePath, handOff);
    // No writer is started when the reader could not be forked; -1 then makes the measurement and
    // stop() skip it.
    const pid_t writer = reader > 0 ? ::fork() : -1;
    if (writer == 0)
        writePackets(master, streams);
    ::close(slave);
    ::close(master);
    if (reader > 0 && writer > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double cpuStart = processRunSeconds(reader);
        const ContextSwitches switchesStart = processSwitches(reader);
        const std::int64_t start = monotonicNs();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double cpuEnd = processRunSeconds(reader);
        const ContextSwitches switchesEnd = processSwitches(reader);
        const double wall = double(monotonicNs() - start) / 1e9;
        // A reader that has died or cannot be read leaves `ran` false instead of giving figures
        // from negative readings.
        if (cpuStart >= 0 && cpuEnd >= 0 && switchesStart.voluntary >= 0 && switchesEnd.voluntary >= 0) {
            floor.ran = true;
            // 0.05 s of CPU over a 10 s window gives 0.005, half a percent of one core.
            floor.cpu = (cpuEnd - cpuStart) / wall;
            floor.wakeupsPerSecond = (switchesEnd.voluntary - switchesStart.voluntary) / wall;
            for (const PtyStream& stream : streams)
                floor.packetsPerSecond += stream.hz;
        }
    }
    stop(writer);
    stop(reader);
    return floor;
}

} // namespace vavbench
