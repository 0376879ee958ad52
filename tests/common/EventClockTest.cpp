#include "common/EventClock.h"

#include <gtest/gtest.h>

#include <time.h>

namespace {

// An independent reading of the wall clock (not std::time: glibc serves that
// from a coarse clock that can lag a whole tick).
std::uint64_t realtimeMicros()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

TEST(EventClock, IsTheWallClockInMicrosAndMillis)
{
    const std::uint64_t before = realtimeMicros();
    const std::uint64_t micros = currentTimeMicros();
    const std::uint64_t millis = currentTimeMillis();
    const std::uint64_t after = realtimeMicros();

    EXPECT_GE(micros, before);
    EXPECT_LE(micros, after);
    EXPECT_GE(millis, before / 1000);
    EXPECT_LE(millis, after / 1000);
    // Read one after the other: the millisecond form is never behind.
    EXPECT_GE(millis, micros / 1000);
}

TEST(EventClock, SuccessiveReadingsDoNotGoBackward)
{
    std::uint64_t last = currentTimeMicros();
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t now = currentTimeMicros();
        EXPECT_GE(now, last);
        last = now;
    }
}

} // namespace
