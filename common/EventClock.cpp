#include "common/EventClock.h"

#include <chrono>

namespace {

std::chrono::microseconds sinceEpoch()
{
    // The clock's tick may be finer than a microsecond (it is nanoseconds on
    // Linux); integer truncation drops the remainder, as for the millisecond form.
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
}

} // namespace

std::uint64_t currentTimeMicros()
{
    return static_cast<std::uint64_t>(sinceEpoch().count());
}

std::uint64_t currentTimeMillis()
{
    return static_cast<std::uint64_t>(sinceEpoch().count()) / 1000u;
}
