#pragma once

#include <cstdint>

// The one wall clock that stamps every event: time since 1970-01-01 00:00 UTC.
// It follows changes of the system time; nothing orders timestamps afterwards.
// Deadlines and timeouts use std::chrono::steady_clock instead.
std::uint64_t currentTimeMicros();
std::uint64_t currentTimeMillis();
