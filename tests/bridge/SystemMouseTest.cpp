#include "bridge/platform/RecordingBackend.h"
#include "bridge/platform/SystemMouse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Events = std::vector<std::string>;
using namespace std::chrono_literals;

std::string moveEvent(float x, float y)
{
    std::ostringstream out;
    out << "moveTo " << x << ' ' << y;
    return out.str();
}

class SystemMouseTest : public ::testing::Test {
protected:
    // Records one sample per step, walking along y = 100; steps[k] is the
    // distance of sample k + 1 from sample k. Returns the x of each sample.
    std::vector<float> walk(const std::vector<float>& steps, float startX = 10.0f)
    {
        std::vector<float> xs{startX};
        for (float step : steps)
            xs.push_back(xs.back() + step);
        for (float x : xs)
            mouse.moveTo(x, 100.0f);
        backend.clearEvents();
        return xs;
    }

    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    RecordingBackend backend;
    SystemMouse mouse{&backend, [this] { return now; }};
};

TEST_F(SystemMouseTest, ClickLandsOnTheStillestRecentPoint)
{
    struct Case {
        const char* name;
        int action;
        std::vector<float> steps; // distances of samples 1..n-1
        std::size_t expectedSample;
    };
    std::vector<float> twenty(19, 10.0f);
    twenty[4] = 0.5f;  // sample 5: stillest, but a press looks past the first 15
    twenty[15] = 1.0f; // sample 16: stillest of 15..17
    twenty[18] = 0.0f; // sample 19: the gesture's own, guarded
    std::vector<float> seventeen(16, 10.0f);
    seventeen[3] = 0.1f;
    const Case cases[] = {
        {"press, 20 samples", 1, twenty, 16},
        {"press and release, 20 samples", 3, twenty, 16},
        {"press, 10 samples: oldest", 1, std::vector<float>(9, 3.0f), 0},
        {"press, exactly skip + guard samples", 1, seventeen, 15},
        {"release, 5 samples", 2, {10.0f, 3.0f, 7.0f, 0.0f}, 2},
        {"release, equal distances: oldest wins", 2, {2.0f, 2.0f, 2.0f, 0.0f}, 1},
        {"release, 2 samples", 2, {5.0f}, 0},
        {"release, 1 sample", 2, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingBackend local;
        SystemMouse fresh(&local, [this] { return now; });
        std::vector<float> xs{10.0f};
        for (float step : c.steps)
            xs.push_back(xs.back() + step);
        for (float x : xs)
            fresh.moveTo(x, 100.0f);
        local.clearEvents();

        fresh.button(1, c.action, 0);

        ASSERT_FALSE(local.events().empty());
        EXPECT_EQ(local.events().front(), moveEvent(xs[c.expectedSample], 100.0f));
    }
}

TEST_F(SystemMouseTest, TheThirtyFirstSampleEvictsTheFirst)
{
    std::vector<float> steps(30, 10.0f);
    steps[14] = 0.5f; // sample 15: in the press window only if nothing was evicted
    const std::vector<float> xs = walk(steps);
    mouse.button(1, 1, 0);
    // After eviction the window holds samples 16..28, all equally still.
    EXPECT_EQ(backend.events().front(), moveEvent(xs[16], 100.0f));
}

// Regression: an empty history sent every click to the top-left corner.
TEST_F(SystemMouseTest, WithoutHistoryTheClickStaysWhereTheCursorIs)
{
    backend.setCursor(640.0f, 400.0f);
    mouse.button(1, 3, 0);
    EXPECT_EQ(backend.events(), (Events{"button 1 down", "button 1 up"}));

    // The click itself is not remembered as a pointer sample.
    backend.clearEvents();
    mouse.button(1, 3, 0);
    EXPECT_EQ(backend.events(), (Events{"button 1 down", "button 1 up"}));
}

// Regression: samples carried no time, so a click jumped back to a point the
// program had placed long before.
TEST_F(SystemMouseTest, StaleSamplesDoNotMoveTheClick)
{
    walk(std::vector<float>(20, 5.0f));
    now += 600ms;
    mouse.button(1, 3, 0);
    EXPECT_EQ(backend.events(), (Events{"button 1 down", "button 1 up"}));
}

TEST_F(SystemMouseTest, OnlyRecentSamplesTakePartInThePick)
{
    std::vector<float> old(10, 10.0f);
    old[3] = 0.1f; // very still, but too old
    walk(old);
    now += 600ms;
    mouse.moveTo(500.0f, 100.0f);
    mouse.moveTo(520.0f, 100.0f);
    mouse.moveTo(521.0f, 100.0f);
    backend.clearEvents();

    mouse.button(1, 2, 0);
    // Three recent samples: the release window holds only the first.
    EXPECT_EQ(backend.events().front(), moveEvent(500.0f, 100.0f));
}

// Regression: after the user moved the physical mouse, the click jumped back
// to the last point the program had placed.
TEST_F(SystemMouseTest, CursorMovedByHandKeepsTheClickInPlace)
{
    walk({10.0f, 1.0f, 10.0f});
    backend.setCursor(backend.cursor().x + 2.0f, 101.0f); // jitter: still ours
    mouse.button(1, 2, 0);
    EXPECT_EQ(backend.events().front(), moveEvent(20.0f, 100.0f));

    backend.clearEvents();
    backend.setCursor(300.0f, 300.0f);
    mouse.button(1, 2, 0);
    EXPECT_EQ(backend.events(), (Events{"button 1 up"}));
}

TEST_F(SystemMouseTest, ActionsButtonsAndModifiers)
{
    struct Case {
        const char* name;
        int button;
        int action;
        int modifiers;
        Events expected;
    };
    const Case cases[] = {
        {"action 0 does nothing", 1, 0, 1, {}},
        {"no press or release bit does nothing", 1, 4, 1, {}},
        {"press", 1, 1, 0, {"button 1 down"}},
        {"release", 4, 2, 0, {"button 4 up"}},
        {"click", 2, 3, 0, {"button 2 down", "button 2 up"}},
        {"click with shift and meta",
         2,
         3,
         1 | 16,
         {"key 81 down", "key 89 down", "button 2 down", "button 2 up", "key 81 up", "key 89 up"}},
        {"control and alt, bit 8 ignored",
         1,
         1,
         2 | 4 | 8,
         {"key 85 down", "key 83 down", "button 1 down", "key 85 up", "key 83 up"}},
        {"button 0 sends only modifiers", 0, 3, 1, {"key 81 down", "key 81 up"}},
        {"unknown button", 3, 3, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.clearEvents();
        mouse.button(c.button, c.action, c.modifiers);
        EXPECT_EQ(backend.events(), c.expected);
    }
}

TEST_F(SystemMouseTest, RelativeMovesRecordWhereThePointerActuallyWent)
{
    // A backend whose pointer moves twice as far as asked, as pointer
    // acceleration would.
    class AcceleratingBackend : public RecordingBackend {
    public:
        void moveRelative(int dx, int dy) override { RecordingBackend::moveRelative(2 * dx, 2 * dy); }
    } accelerating;
    SystemMouse accelerated(&accelerating, [this] { return now; });
    accelerating.setCursor(100.0f, 100.0f);

    accelerated.moveBy(5.9f, -3.9f);
    accelerated.moveBy(-0.9f, 0.9f); // truncated to nothing
    accelerated.moveBy(1.0f, 0.0f);
    EXPECT_EQ(accelerating.events(), (Events{"moveBy 10 -6", "moveBy 0 0", "moveBy 2 0"}));

    accelerating.clearEvents();
    accelerated.button(1, 2, 0);
    EXPECT_EQ(accelerating.events().front(), moveEvent(110.0f, 94.0f));
}

TEST_F(SystemMouseTest, ScrollAndPosition)
{
    mouse.scroll(-2);
    mouse.scroll(0);
    mouse.scroll(3);
    EXPECT_EQ(backend.events(), (Events{"wheel -2", "wheel 3"}));

    backend.setCursor(12.0f, 34.0f);
    float x = 0.0f;
    float y = 0.0f;
    mouse.position(x, y);
    EXPECT_EQ(x, 12.0f);
    EXPECT_EQ(y, 34.0f);
}

} // namespace
