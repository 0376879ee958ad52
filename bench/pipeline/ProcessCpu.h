#pragma once

#include <cstdint>
#include <sys/types.h>

namespace vavbench {

// User plus system CPU time of process `pid` so far, in seconds, from
// /proc/<pid>/stat (clock-tick resolution); negative when it cannot be read.
double processCpuSeconds(pid_t pid);
// The resolution of processCpuSeconds().
double cpuTickSeconds();
// The same to the nanosecond: the run time of all its threads, from
// /proc/<pid>/task/*/schedstat (threads that ended are not counted); negative
// when it cannot be read.
double processRunSeconds(pid_t pid);

// Context switches of the threads of process `pid` so far (/proc/<pid>/task/
// */status; threads that ended are not counted): voluntary ones are sleeps,
// each ending in a wakeup; involuntary ones are preemptions. Both negative
// when they cannot be read.
struct ContextSwitches {
    double voluntary = -1.0;
    double involuntary = -1.0;
};
ContextSwitches processSwitches(pid_t pid);

// CLOCK_MONOTONIC in nanoseconds: the clock the simulator stamps its writes with.
std::int64_t monotonicNs();
// CLOCK_REALTIME minus CLOCK_MONOTONIC, in nanoseconds: turns the events' own
// (wall clock) timestamps into monotonic time.
std::int64_t realtimeOffsetNs();

} // namespace vavbench
