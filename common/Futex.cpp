/*
 * Wraps the Linux futex call for threads of one process, the only scope the private operations
 * reach. A return from either wait does not prove that the word changed, so callers must check
 * their condition again.
 */
#include "common/Futex.h"

#include <cerrno>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace futex {

namespace {

static_assert(sizeof(Word) == sizeof(std::uint32_t) && Word::is_always_lock_free,
              "the kernel sleeps on the atomic's own 32 bits");

std::uint32_t* address(Word& word)
{
    return reinterpret_cast<std::uint32_t*>(&word);
}

// The absolute form on CLOCK_MONOTONIC, the steady clock's own, so a deadline
// needs no reading of the clock here.
long waitBitset(Word& word, std::uint32_t expected, const timespec* deadline)
{
    return ::syscall(SYS_futex, address(word), FUTEX_WAIT_BITSET_PRIVATE, expected, deadline, nullptr,
                     FUTEX_BITSET_MATCH_ANY);
}

} // namespace

void wait(Word& word, std::uint32_t expected)
{
    waitBitset(word, expected, nullptr);
}

bool waitUntil(Word& word, std::uint32_t expected, std::chrono::steady_clock::time_point deadline)
{
    static_assert(std::chrono::steady_clock::is_steady, "");
    const auto sinceEpoch = deadline.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    // The kernel refuses a negative tv_sec with EINVAL, which the test at the end would count as
    // in time.
    if (seconds.count() < 0)
        return false;
    timespec at{};
    at.tv_sec = static_cast<time_t>(seconds.count());
    at.tv_nsec = static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch - seconds).count());
    // Only ETIMEDOUT means the deadline passed; a signal (EINTR) or a word that already differed
    // (EAGAIN) returns true.
    return !(waitBitset(word, expected, &at) != 0 && errno == ETIMEDOUT);
}

void wakeOne(Word& word)
{
    ::syscall(SYS_futex, address(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

} // namespace futex
