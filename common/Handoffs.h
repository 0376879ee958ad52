#pragma once

#include <cstdint>

// A count of the hand-offs from one thread to another on the armband data
// path: each time a consumer takes what producers on other threads queued
// for it (a run() taking a batch, a drain posted to the GUI thread), however
// many records go along. For tests and benchmarks that check how many
// crossings an event makes. One relaxed atomic add each; process-wide.
namespace handoffs {

void note();
std::uint64_t count();

} // namespace handoffs
