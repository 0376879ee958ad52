/*
 * Checks how console output is limited per entry, per time window and per line. A fixture collects
 * the lines that pass and supplies a clock that moves only when a test moves it, so crossing a
 * window needs no waiting.
 */
#include "scripting/ScriptOutputLimiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;
using Limiter = ScriptOutputLimiter;

struct LimiterFixture {
    Strings lines;
    // Declared before the limiter, as `lines` is, so both exist before the limiter receives the
    // lambdas that use them.
    std::chrono::steady_clock::time_point now{};
    Limiter limiter{[this](const std::string& line) { lines.push_back(line); }, [this] { return now; }};

    // One entry writing `count` lines.
    void entry(int count)
    {
        limiter.beginEntry();
        for (int i = 0; i < count; ++i)
            limiter.write("line " + std::to_string(i));
        limiter.endEntry();
    }
};

TEST(ScriptOutputLimiter, AnEntryPassesItsCapThenSaysHowManyItDropped)
{
    LimiterFixture f;
    // 250 lines over the cap: the capped number passes, and ending the entry adds one notice,
    // hence the size of cap + 1.
    f.entry(Limiter::kLinesPerEntry + 250);
    ASSERT_EQ(f.lines.size(), std::size_t(Limiter::kLinesPerEntry + 1));
    EXPECT_EQ(f.lines[Limiter::kLinesPerEntry - 1], "line " + std::to_string(Limiter::kLinesPerEntry - 1));
    EXPECT_EQ(f.lines.back(), "Console output limit reached: 250 lines dropped.");

    // The next entry starts afresh; one under the cap drops nothing.
    f.lines.clear();
    f.entry(Limiter::kLinesPerEntry);
    EXPECT_EQ(f.lines.size(), std::size_t(Limiter::kLinesPerEntry));
}

TEST(ScriptOutputLimiter, AConnectorPassesItsCapPerWindowAndReportsOnceAfterIt)
{
    LimiterFixture f;
    // Full entries that fill the window exactly; this needs the window's cap to be a multiple of
    // the entry's.
    const int entries = Limiter::kLinesPerWindow / Limiter::kLinesPerEntry;
    for (int i = 0; i < entries; ++i)
        f.entry(Limiter::kLinesPerEntry);
    ASSERT_EQ(f.lines.size(), std::size_t(Limiter::kLinesPerWindow));

    // Over the window's cap: every line goes, and nothing says so yet (one
    // notice per entry would itself flood).
    f.lines.clear();
    for (int i = 0; i < 30; ++i)
        f.entry(3);
    EXPECT_TRUE(f.lines.empty());

    // The clock has stood still until now. Exactly one window later the 30 entries of 3 lines are
    // reported as 90, ahead of the new line.
    f.now += Limiter::kWindow;
    f.entry(1);
    EXPECT_EQ(f.lines, (Strings{"Console output limit reached: 90 lines dropped.", "line 0"}));
}

TEST(ScriptOutputLimiter, LongLinesAreCut)
{
    LimiterFixture f;
    // The cut keeps kMaxLineBytes bytes and then adds the dots, so the result is three bytes
    // longer than the cap. A line of exactly that length is left alone.
    const std::string longLine(Limiter::kMaxLineBytes + 1000, 'x');
    f.limiter.write(longLine);
    f.limiter.write(std::string(Limiter::kMaxLineBytes, 'y'));
    ASSERT_EQ(f.lines.size(), 2u);
    EXPECT_EQ(f.lines[0], std::string(Limiter::kMaxLineBytes, 'x') + "...");
    EXPECT_EQ(f.lines[1], std::string(Limiter::kMaxLineBytes, 'y'));
}

} // namespace
