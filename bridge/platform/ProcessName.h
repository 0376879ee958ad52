#pragma once

#include <string>

// The executable file name (no directory) of a local process, as the file
// system spells it: the target of /proc/<pid>/exe without a trailing
// " (deleted)"; for a process we may not inspect, the name of its argv[0];
// as a last resort its (possibly shortened) command name. "" when none of
// these can be had or pid is not positive.
std::string executableNameOfProcess(long pid);
