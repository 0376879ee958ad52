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

// How often the threads of process `pid` have gone to sleep so far (the sum
// of their voluntary context switches, /proc/<pid>/task/*/status): each such
// sleep ends in a wakeup. Threads that ended are not counted; negative when
// it cannot be read.
double processSleeps(pid_t pid);

// CLOCK_MONOTONIC in nanoseconds: the clock the simulator stamps its writes with.
std::int64_t monotonicNs();
// CLOCK_REALTIME minus CLOCK_MONOTONIC, in nanoseconds: turns the events' own
// (wall clock) timestamps into monotonic time.
std::int64_t realtimeOffsetNs();

} // namespace vavbench
