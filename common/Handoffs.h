#pragma once

#include <cstdint>

// A count of the records handed from one thread to another on the armband
// data path (a consumer's run() taking queued records, a post to the GUI
// thread), for tests and benchmarks that check how many crossings an event
// makes. One relaxed atomic add per batch; process-wide.
namespace handoffs {

void note(std::uint64_t records);
std::uint64_t count();

} // namespace handoffs
