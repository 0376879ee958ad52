/*
 * Reads CPU time and context switches of a process from /proc, and the system clocks in
 * nanoseconds. The process figures are running totals, so a caller takes two readings and divides
 * the difference by the wall time between them.
 */
#include "bench/pipeline/ProcessCpu.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace vavbench {

double cpuTickSeconds()
{
    return 1.0 / double(sysconf(_SC_CLK_TCK));
}

double processCpuSeconds(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(file, text))
        return -1.0;
    // The command name in parentheses may hold spaces: count fields after
    // its closing parenthesis. utime and stime are fields 14 and 15.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1.0;
    // Skips the parenthesis and the space after it, so the first word read is field 3.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number == 14)
            utime = std::stoull(field);
        else if (number == 15)
            stime = std::stoull(field);
    }
    // With 100 ticks a second, utime 250 and stime 50 give 3.0 s.
    return double(utime + stime) * cpuTickSeconds();
}

double processRunSeconds(pid_t pid)
{
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
    if (error)
        return -1.0;
    unsigned long long total = 0;
    for (const auto& task : tasks) {
        // The first number in schedstat is the time spent on a CPU. A thread that ends between the
        // listing and this read adds nothing.
        std::ifstream file(task.path() / "schedstat");
        unsigned long long runNs = 0;
        if (file >> runNs)
            total += runNs;
    }
    return double(total) / 1e9;
}

ContextSwitches processSwitches(pid_t pid)
{
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", error);
    if (error)
        return {};
    unsigned long long voluntary = 0;
    unsigned long long involuntary = 0;
    const std::string voluntaryKey = "voluntary_ctxt_switches:";
    const std::string involuntaryKey = "nonvoluntary_ctxt_switches:";
    for (const auto& task : tasks) {
        std::ifstream file(task.path() / "status");
        for (std::string line; std::getline(file, line);) {
            // Both keys are compared at the start of the line, so the shorter one does not match
            // inside "nonvoluntary_ctxt_switches:".
            if (line.compare(0, voluntaryKey.size(), voluntaryKey) == 0)
                voluntary += std::stoull(line.substr(voluntaryKey.size()));
            else if (line.compare(0, involuntaryKey.size(), involuntaryKey) == 0)
                involuntary += std::stoull(line.substr(involuntaryKey.size()));
        }
    }
    return {double(voluntary), double(involuntary)};
}

std::int64_t monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::int64_t realtimeOffsetNs()
{
    // The smallest of a few tries: the two readings are closest when nothing
    // came between them.
    std::int64_t best = 0;
    std::int64_t bestGap = -1;
    for (int i = 0; i < 5; ++i) {
        timespec before {}, wall {}, after {};
        clock_gettime(CLOCK_MONOTONIC, &before);
        clock_gettime(CLOCK_REALTIME, &wall);
        clock_gettime(CLOCK_MONOTONIC, &after);
        const auto ns = [](const timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
        const std::int64_t gap = ns(after) - ns(before);
        // The negative start value makes the first try count whatever its gap.
        if (bestGap < 0 || gap < bestGap) {
            bestGap = gap;
            // The wall clock is taken to have been read midway: before 1000, after 1040 and wall
            // 5020 give 5020 - 1020 = 4000.
            best = ns(wall) - (ns(before) + gap / 2);
        }
    }
    return best;
}

} // namespace vavbench
