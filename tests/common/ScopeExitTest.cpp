/*
 * Checks that a ScopeExit guard calls its function when the scope ends, not when it is made, both
 * normally and during exception unwinding.
 */
#include "common/ScopeExit.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(ScopeExit, RunsOnceOnNormalExitAndOnException)
{
    int calls = 0;
    {
        ScopeExit guard([&] { ++calls; });
        EXPECT_EQ(calls, 0);
    }
    EXPECT_EQ(calls, 1);

    try {
        ScopeExit guard([&] { ++calls; });
        throw std::runtime_error("leave");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(calls, 2);
}

} // namespace
