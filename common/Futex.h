#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// Sleeping on a 32-bit word, as the hand-off queues need it: a waiter sleeps
// only while the word still holds the value it read, so a wake that comes
// between the read and the sleep is never lost.
//
// Why not a condition variable: on every hand-off the woken thread takes its
// mutex back marked as contended, so each unlock after it makes one more
// futex call that wakes nobody. On the armband data path (one hand-off per
// notification, on machines where a system call is dear) that was a third of
// the consumers' system calls.
namespace futex {

using Word = std::atomic<std::uint32_t>;

// Sleeps while `word` holds `expected`, until wakeOne() or a spurious wake-up.
void wait(Word& word, std::uint32_t expected);
// As wait(), but no later than `deadline`; returns false when it passed.
bool waitUntil(Word& word, std::uint32_t expected, std::chrono::steady_clock::time_point deadline);
// Wakes one thread sleeping on `word`.
void wakeOne(Word& word);

} // namespace futex
