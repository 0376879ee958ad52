#pragma once

#include "bench/pipeline/BenchClient.h"

#include <string>
#include <vector>

namespace vavbench {

// The reference: a bare websocketpp server that sends recorded messages to
// every client at their recorded times, nothing else. It runs as a process
// of its own (the benchmark started again with --bare-server) so that its CPU
// time is read from /proc just like the SDK host's.

// Writes `messages` (times relative to the first) for runBareBroadcast().
void writeBroadcastScript(const std::string& path, const std::vector<TimedMessage>& messages);

// Listens on a free loopback port, prints "LISTENING <port>", waits for
// `clients` connections, then replays the script to all of them; prints
// "STARTED <CLOCK_MONOTONIC ns>" as it begins and, when done, writes the time
// each message was handed to websocketpp to `<scriptPath>.sent` (one
// CLOCK_MONOTONIC ns a line) and prints "SENT <count>"; runs until killed. Returns an exit status.
int runBareBroadcast(const std::string& scriptPath, int clients);

} // namespace vavbench
