#include "common/EventClock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(EventClock, IsTheWallClockInMicrosAndMillis)
{
    const std::uint64_t before = static_cast<std::uint64_t>(std::time(nullptr));
    const std::uint64_t micros = currentTimeMicros();
    const std::uint64_t millis = currentTimeMillis();
    const std::uint64_t after = static_cast<std::uint64_t>(std::time(nullptr));

    EXPECT_GE(micros / 1000000, before);
    EXPECT_LE(micros / 1000000, after);
    // Read one after the other: the millisecond form is never behind.
    EXPECT_GE(millis, micros / 1000);
    EXPECT_LE(millis, after * 1000 + 1000);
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
