// The overlay's logic against recording windows, fake screens and a pattern
// grabber: when windows exist, the begin-zoom signals, the zoom animation,
// the screen reads, the trail and the zoom geometry.

#include "apps/PointerTrail.h"
#include "apps/SystemOverlay.h"
#include "apps/ZoomGeometry.h"
#include "apps/platform/FixedCompositorProbe.h"
#include "apps/platform/PatternScreenGrabber.h"
#include "tests/apps/support/GuiTest.h"
#include "tests/apps/support/RecordingOverlayWindow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using appstest::eventually;
using appstest::FakeScreenList;
using appstest::WindowRecord;
using ::testing::ElementsAre;

// Drives a SystemOverlay whose screens, grabber, compositor probe and windows are replaced through
// its seams, so that its decisions can be checked from records instead of pixels. OverlayFixture
// owns the replacements; tests call the overlay's setters and then compare the windows' records,
// the grabber's list of reads and the counts of the two begin-zoom signals. Zooms and delayed
// reads need the event loop, so tests wait with eventually() before looking at their results. The
// geometry and trail tests at the end call plain calculations and need no overlay.
appstest::TestDisplay appstest::testDisplay()
{
    return TestDisplay{};
}

namespace {

// The overlay holds pointers to the other members, and its factory and signal handlers capture
// this, so the fixture must stay at one address while the overlay lives.
struct OverlayFixture {
    OverlayFixture()
    {
        SystemOverlay::Seams seams;
        seams.screens = &screens;
        seams.grabber = &grabber;
        seams.compositorProbe = &probe;
        seams.windowFactory = [this](QScreen*) {
            auto record = std::make_shared<WindowRecord>();
            // The index is taken before the push, so windows are numbered from 0 in the order of
            // creation over the fixture's whole life. A replacement window therefore never reuses
            // an old number.
            record->index = static_cast<int>(records.size());
            records.push_back(record);
            return std::make_unique<appstest::RecordingOverlayWindow>(record);
        };
        overlay = std::make_unique<SystemOverlay>(std::move(seams));
        QObject::connect(overlay.get(), &AbstractSystemOverlay::willBeginZoom, [this] { ++willBegin; });
        QObject::connect(overlay.get(), &AbstractSystemOverlay::didBeginZoom, [this] {
            ++didBegin;
            readsAtDidBegin.push_back(grabber.grabs.size());
        });
    }

    // Zooms and waits until the animation has ended there.
    void zoomTo(float factor)
    {
        // Forced, so a zoom still running is replaced instead of causing a refusal. A failed
        // ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(overlay->setZoomFactor(factor, true));
        ASSERT_TRUE(eventually([&] { return !overlay->isZoomAnimating(); }));
    }

    // Records are shared with the windows and stay in the list after a window is gone, so the
    // current windows have to be picked out by their alive flag. Creation order is kept.
    std::vector<std::shared_ptr<WindowRecord>> live() const
    {
        std::vector<std::shared_ptr<WindowRecord>> alive;
        for (const auto& record : records) {
            if (record->alive)
                alive.push_back(record);
        }
        return alive;
    }

    FakeScreenList screens;
    PatternScreenGrabber grabber;
    FixedCompositorProbe probe{true};
    std::vector<std::shared_ptr<WindowRecord>> records;
    // Declared after the screens, grabber, probe and records, so it is destroyed before them and
    // its pointers to them hold until its end.
    std::unique_ptr<SystemOverlay> overlay;
    int willBegin = 0;
    int didBegin = 0;
    // How many screen reads had been made at each didBeginZoom().
    std::vector<std::size_t> readsAtDidBegin;
};

// One step of a lifecycle: show or hide the pointer, or zoom to a factor.
struct Step {
    enum Kind { Pointer, Zoom, Center } kind;
    // Read according to kind: for Pointer anything but 0 shows it, for Zoom it is the factor, and
    // for Center it serves as both coordinates.
    float value;
    std::size_t windowsAfter;
};

struct LifecycleCase {
    const char* name;
    int screens;
    std::vector<Step> steps;
    // The expected count of willBeginZoom and of didBeginZoom alike, since each beginning must
    // also be reported as done.
    int beginZooms;
};

// Each case runs its steps on a fresh fixture and checks the windows after every step. In "two
// zooms, two beginnings" two screens give 2 windows at 1.2, 0 at 1.0, 2 again at 1.1 and 0 at the
// end, and because the factor returned to 1.0 in between, both signals come twice.
TEST(OverlayLifecycleTest, WindowsExistOnlyWhileThePointerShowsOrTheZoomIsAwayFromOne)
{
    const std::vector<LifecycleCase> cases = {
        {"pointer shown then hidden", 1, {{Step::Pointer, 1, 1}, {Step::Pointer, 0, 0}}, 0},
        {"one window per screen", 3, {{Step::Pointer, 1, 3}, {Step::Pointer, 0, 0}}, 0},
        {"zoom in and out, pointer hidden", 1, {{Step::Zoom, 1.2f, 1}, {Step::Zoom, 1.0f, 0}}, 1},
        {"pointer hidden while zoomed keeps the windows",
         1,
         {{Step::Pointer, 1, 1}, {Step::Zoom, 1.2f, 1}, {Step::Pointer, 0, 1}, {Step::Zoom, 1.0f, 0}},
         1},
        {"two zooms, two beginnings",
         2,
         {{Step::Zoom, 1.2f, 2}, {Step::Zoom, 1.0f, 0}, {Step::Zoom, 1.1f, 2}, {Step::Zoom, 1.0f, 0}},
         2},
        {"zooming on from a zoom is not a new beginning",
         1,
         {{Step::Zoom, 1.1f, 1}, {Step::Zoom, 1.3f, 1}, {Step::Zoom, 1.0f, 0}},
         1},
        {"zoom out below one leaves one too", 1, {{Step::Zoom, 0.9f, 1}, {Step::Zoom, 1.0f, 0}}, 1},
        {"the centre alone at 1.0 shows nothing", 1, {{Step::Center, 0.2f, 0}}, 0},
        {"pointer hidden when it never showed", 1, {{Step::Pointer, 0, 0}}, 0},
    };
    for (const LifecycleCase& c : cases) {
        SCOPED_TRACE(c.name);
        OverlayFixture f;
        f.screens.setCount(c.screens);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step& step = c.steps[i];
            if (step.kind == Step::Pointer)
                f.overlay->setPointerVisible(step.value != 0.0f, true);
            else if (step.kind == Step::Center)
                f.overlay->setZoomCenter(step.value, step.value);
            else
                f.zoomTo(step.value);
            // Pointer and centre steps are checked without waiting, so windows must come and go
            // inside the call itself; zoom steps have already waited in zoomTo(). The overlay's
            // own count is compared with the records so that a window dropped from the count but
            // still alive is noticed.
            EXPECT_EQ(f.overlay->windowCount(), step.windowsAfter);
            EXPECT_EQ(f.live().size(), step.windowsAfter);
        }
        EXPECT_EQ(f.willBegin, c.beginZooms);
        EXPECT_EQ(f.didBegin, c.beginZooms);
    }
}

TEST(OverlayLifecycleTest, TheScreenIsReadOncePerZoomWithTheWindowsUnmapped)
{
    OverlayFixture f;
    f.screens.setCount(2);
    f.overlay->setPointerVisible(true, true);
    f.zoomTo(2.0f);
    EXPECT_EQ(f.grabber.grabs.size(), 2u) << "one read per screen, not one per animation frame";
    for (const auto& record : f.live()) {
        // The first show comes from the pointer. The zoom then hides the window, hands it the
        // picture and shows it again; any other order could put the overlay's own dot into the
        // picture.
        EXPECT_THAT(record->calls, ElementsAre("show", "hide", "picture", "show"));
        EXPECT_TRUE(record->hasPicture);
        EXPECT_FLOAT_EQ(record->factor, 2.0f);
    }
    // Going from 2.0 to 2.5 never passes through 1.0, so the pictures already held are used on.
    // The later return to 1.0 ends that zoom, and 1.5 then adds one read for each of the two
    // screens, making 4.
    f.zoomTo(2.5f);
    EXPECT_EQ(f.grabber.grabs.size(), 2u);
    f.zoomTo(1.0f);
    f.zoomTo(1.5f);
    EXPECT_EQ(f.grabber.grabs.size(), 4u) << "a new zoom reads the screen again";
}

TEST(OverlayLifecycleTest, WithACompositorTheReadWaitsForTheNextFrame)
{
    OverlayFixture f;
    f.grabber.settle = 30;
    QSignalSpy grabbed(f.overlay.get(), &SystemOverlay::screensGrabbed);
    ASSERT_TRUE(f.overlay->setZoomFactor(1.5f, false));
    ASSERT_TRUE(eventually([&] { return f.overlay->windowCount() == 1; }));
    ASSERT_TRUE(eventually([&] { return grabbed.count() == 1; }));
    EXPECT_THAT(f.records[0]->calls, ElementsAre("show", "hide", "picture", "show"));
    // What moved out of the way for the picture comes back only once it is read.
    EXPECT_THAT(f.readsAtDidBegin, ElementsAre(1u));

    // A zoom undone before the frame came reads nothing for gone windows.
    f.zoomTo(1.0f);
    // Long enough that the read is still pending when the zoom is undone below; with a short
    // settle it could be finished before the test steps in.
    f.grabber.settle = 400;
    ASSERT_TRUE(f.overlay->setZoomFactor(1.1f, true));
    ASSERT_TRUE(eventually([&] { return f.overlay->isGrabPending(); }));
    f.overlay->setZoomFactor(1.0f, true);
    ASSERT_TRUE(eventually([&] { return !f.overlay->isZoomAnimating() && f.overlay->windowCount() == 0; }));
    const std::size_t reads = f.grabber.grabs.size();
    // A new spy counts only signals from here on. Its wait of 600 ms is expected to time out,
    // which shows that the pending read was dropped and not merely late.
    QSignalSpy later(f.overlay.get(), &SystemOverlay::screensGrabbed);
    EXPECT_FALSE(later.wait(600));
    EXPECT_EQ(f.grabber.grabs.size(), reads);
    EXPECT_EQ(f.didBegin, f.willBegin) << "a zoom undone before its picture still gives the beginning's end";

    // The same with the pointer shown: the windows stay, unread, and come back.
    f.overlay->setPointerVisible(true, true);
    ASSERT_TRUE(f.overlay->setZoomFactor(1.1f, true));
    ASSERT_TRUE(eventually([&] { return f.overlay->isGrabPending(); }));
    f.overlay->setZoomFactor(1.0f, true);
    ASSERT_TRUE(eventually([&] { return !f.overlay->isZoomAnimating(); }));
    EXPECT_FALSE(f.overlay->isGrabPending());
    EXPECT_EQ(f.didBegin, f.willBegin);
    ASSERT_EQ(f.live().size(), 1u);
    EXPECT_TRUE(f.live().front()->mapped) << "a window unmapped for the read is mapped again at once";
    EXPECT_FALSE(later.wait(600));
    EXPECT_EQ(f.grabber.grabs.size(), reads);
}

// After a screen change the new windows show what the overlay shows: the
// latched pointer where it was, and the zoom with a fresh picture.
TEST(OverlayLifecycleTest, WindowsRebuiltAfterAScreenChangeTakeTheCurrentState)
{
    // The pointer, position, colour and centre are all set before the screens change, so the new
    // windows can know them only from the overlay and not from a later setter call.
    OverlayFixture f;
    f.overlay->setPointerColor(QColor(10, 200, 30));
    f.overlay->setPointerVisible(true, true);
    f.overlay->setPosition(0.25f, 0.75f);
    f.overlay->setZoomCenter(0.4f, 0.6f);
    f.zoomTo(2.0f);
    ASSERT_EQ(f.live().size(), 1u);

    f.screens.setCount(2);
    // Looked at straight after setCount(), with no waiting: the windows, their state and their
    // fresh pictures must all be in place when the screen change has been handled.
    const auto windows = f.live();
    ASSERT_EQ(windows.size(), 2u);
    for (const auto& record : windows) {
        SCOPED_TRACE("window " + std::to_string(record->index));
        // The first window had index 0, so the two replacements carry 1 and 2.
        EXPECT_GE(record->index, 1) << "the old window was replaced";
        EXPECT_TRUE(record->pointerVisible);
        EXPECT_TRUE(record->tailVisible);
        EXPECT_FLOAT_EQ(record->x, 0.25f);
        EXPECT_FLOAT_EQ(record->y, 0.75f);
        EXPECT_FLOAT_EQ(record->centerX, 0.4f);
        EXPECT_FLOAT_EQ(record->centerY, 0.6f);
        EXPECT_FLOAT_EQ(record->factor, 2.0f);
        EXPECT_TRUE(record->hasPicture) << "a zoom in force reads the new screens";
        EXPECT_TRUE(record->mapped);
        EXPECT_EQ(record->color, QColor(10, 200, 30));
    }

    // Screens no longer followed once the windows are gone.
    f.overlay->setPointerVisible(false, false);
    // With the pointer already hidden only the zoom keeps the windows, so reaching 1.0 removes the
    // last reason for them.
    f.zoomTo(1.0f);
    ASSERT_EQ(f.overlay->windowCount(), 0u);
    f.screens.setCount(3);
    EXPECT_EQ(f.overlay->windowCount(), 0u);
}

TEST(OverlayStateTest, PositionsAndCentresAreClampedAndTheFactorToItsRange)
{
    OverlayFixture f;
    f.overlay->setPosition(-3.0f, 7.0f);
    EXPECT_FLOAT_EQ(f.overlay->x(), 0.0f);
    EXPECT_FLOAT_EQ(f.overlay->y(), 1.0f);
    // NaN compares false with everything, so a plain pair of range checks can let it through; the
    // position must still come out as a number in 0 to 1.
    f.overlay->setPosition(std::nanf(""), 0.5f);
    EXPECT_FLOAT_EQ(f.overlay->x(), 0.0f);
    f.overlay->setZoomCenter(1.5f, -0.5f);
    EXPECT_FLOAT_EQ(f.overlay->zoomCenterX(), 1.0f);
    EXPECT_FLOAT_EQ(f.overlay->zoomCenterY(), 0.0f);

    // The limit shows in the animation's end value at once, without running the zoom: 20 becomes
    // 10 and 0 becomes 0.1. The second call must be forced because the first animation has only
    // just started.
    ASSERT_TRUE(f.overlay->setZoomFactor(20.0f, true));
    EXPECT_FLOAT_EQ(f.overlay->animator().animation().endValue().toFloat(), 10.0f);
    ASSERT_TRUE(f.overlay->setZoomFactor(0.0f, true));
    EXPECT_FLOAT_EQ(f.overlay->animator().animation().endValue().toFloat(), 0.1f);
    f.overlay->setZoomFactor(1.0f, true);
}

TEST(ZoomAnimatorTest, DurationsRefusalAndForcedRestart)
{
    OverlayFixture f;
    const QPropertyAnimation& animation = f.overlay->animator().animation();

    struct Case {
        float to;
        // Milliseconds, at a steady 0.002 of factor per millisecond: from 1.0 to 2.5 is 1.5 /
        // 0.002 = 750, and from 1.0 to 10.0 is 9 / 0.002 = 4500.
        int duration;
    };
    // Each zoom starts where the last one ended.
    const std::vector<Case> cases = {{2.5f, 750}, {1.0f, 750}, {10.0f, 4500}};
    ASSERT_TRUE(f.overlay->setZoomFactor(cases[0].to, false));
    EXPECT_EQ(animation.duration(), cases[0].duration) << "also the first zoom after start";

    // Refused while it runs: nothing changes.
    EXPECT_FALSE(f.overlay->setZoomFactor(1.5f, false));
    EXPECT_FLOAT_EQ(animation.endValue().toFloat(), 2.5f);
    EXPECT_TRUE(f.overlay->isZoomAnimating());

    ASSERT_TRUE(eventually([&] { return !f.overlay->isZoomAnimating(); }));
    EXPECT_FLOAT_EQ(f.overlay->zoomFactor(), 2.5f);
    ASSERT_TRUE(f.overlay->setZoomFactor(cases[1].to, false));
    EXPECT_EQ(animation.duration(), cases[1].duration);
    ASSERT_TRUE(eventually([&] { return !f.overlay->isZoomAnimating(); }));
    ASSERT_TRUE(f.overlay->setZoomFactor(cases[2].to, false));
    EXPECT_EQ(animation.duration(), cases[2].duration);

    // Forced: the running animation stops and the new one starts from the
    // factor shown at that moment.
    ASSERT_TRUE(eventually([&] { return f.overlay->zoomFactor() > 1.05f; }));
    ASSERT_TRUE(f.overlay->setZoomFactor(1.0f, true));
    const float from = animation.startValue().toFloat();
    EXPECT_FLOAT_EQ(from, f.overlay->zoomFactor());
    // The duration follows from the distance still to go, not from the full zoom: starting at 1.1
    // it would be 0.1 / 0.002 = 50 ms. The same double arithmetic and cut to int are used here so
    // that rounding cannot differ by one.
    EXPECT_EQ(animation.duration(), static_cast<int>(std::fabs(double(from) - 1.0) / 0.002));
    ASSERT_TRUE(eventually([&] { return !f.overlay->isZoomAnimating(); }));
    EXPECT_FLOAT_EQ(f.overlay->zoomFactor(), 1.0f);
    EXPECT_EQ(f.overlay->windowCount(), 0u);
}

TEST(ZoomGeometryTest, TheZoomCentreStaysInPlaceAndWindowsShowAtMostThreeTimes)
{
    struct Case {
        QSizeF size;
        float cx;
        float cy;
        float factor;
    };
    const std::vector<Case> cases = {
        {{1922, 1082}, 0.5f, 0.5f, 2.5f}, {{1282, 802}, 0.0f, 1.0f, 3.0f},
        {{800, 600}, 0.3f, 0.8f, 1.5f},   {{800, 600}, 1.0f, 0.0f, 2.0f},
    };
    for (const Case& c : cases) {
        // For the first case the centre is at 961 of 1922 pixels, so the offset is 961 / 2.5 - 961
        // = -576.6, and 2.5 * (-576.6 + 961) gives 961 again.
        const QPointF offset = zoomOffset(c.size, c.cx, c.cy, c.factor);
        // A picture pixel u lands on screen at f * (offset + u); the centre's
        // own pixel must land on itself.
        const double ux = c.cx * c.size.width();
        const double uy = c.cy * c.size.height();
        EXPECT_NEAR(c.factor * (offset.x() + ux), ux, 1e-3);
        EXPECT_NEAR(c.factor * (offset.y() + uy), uy, 1e-3);
        // A positive offset would move the picture's left or top edge into the window and leave a
        // bare strip there.
        EXPECT_LE(offset.x(), 0.0);
        EXPECT_LE(offset.y(), 0.0);
    }
    // Factors below 1 are shown as 1 and those above 3 as 3, although the overlay itself accepts
    // 0.1 to 10. NaN falls back to 1.
    const std::vector<std::pair<float, float>> factors = {
        {0.1f, 1.0f}, {1.0f, 1.0f}, {2.5f, 2.5f}, {3.0f, 3.0f}, {10.0f, 3.0f}, {std::nanf(""), 1.0f}};
    for (const auto& [in, out] : factors)
        EXPECT_FLOAT_EQ(windowZoomFactor(in), out) << in;
}

// The trail's points: positions added in order, then what the trail holds.
struct TrailCase {
    const char* name;
    std::vector<QPointF> moves;
    std::size_t points;
    float newestWeight;
};

TEST(PointerTrailTest, AgingMergingAndLength)
{
    std::vector<QPointF> longPath;
    // Twice as many points as survive. Each added point takes 0.05 from the older ones, so the
    // 20th newest is left with 0.05 and the one after it has reached 0.
    for (int i = 0; i < 40; ++i)
        longPath.emplace_back(10.0 * i, 0.0);
    // The second point is 20 px from the first and counts as new; the three after it stay within 5
    // px and merge, which leaves 2 points.
    std::vector<QPointF> jitter = {{100, 100}, {120, 100}, {121, 101}, {122, 100}, {121, 99}};

    const std::vector<TrailCase> cases = {
        {"one point", {{5, 5}}, 1, 1.0f},
        {"a long path keeps 20 points", longPath, 20, 1.0f},
        {"moves under 5 px only keep the newest alive", jitter, 2, 1.0f},
        {"exactly 5 px is a new point", {{0, 0}, {5, 0}}, 2, 1.0f},
    };
    for (const TrailCase& c : cases) {
        SCOPED_TRACE(c.name);
        PointerTrail trail;
        for (const QPointF& p : c.moves)
            trail.add(static_cast<float>(p.x()), static_cast<float>(p.y()));
        ASSERT_EQ(trail.points().size(), c.points);
        // Points are held newest first, so front() is the one under the pointer.
        EXPECT_NEAR(trail.points().front().weight, c.newestWeight, 1e-5);
        for (std::size_t i = 1; i < trail.points().size(); ++i)
            EXPECT_LT(trail.points()[i].weight, trail.points()[i - 1].weight + 1e-6) << "older points are lighter";
    }

    // Jitter: the older point fades by 0.05 per move while the newest does not.
    PointerTrail trail;
    for (const QPointF& p : jitter)
        trail.add(static_cast<float>(p.x()), static_cast<float>(p.y()));
    // Four moves followed the first point, which leaves it 1 - 4 * 0.05 = 0.8. Merged moves age it
    // just as a new point does.
    EXPECT_NEAR(trail.points()[1].weight, 1.0f - 4 * 0.05f, 1e-5);
}

TEST(PointerTrailTest, TheOutlineIsTenPixelsWideAtThePointerAndNarrowsToNothing)
{
    PointerTrail trail;
    for (int i = 0; i < 30; ++i)
        trail.add(10.0f * static_cast<float>(i), 50.0f);
    const auto outline = trail.outline();
    ASSERT_EQ(outline.size(), 20u);
    const auto width = [](const PointerTrail::OutlineRecord& r) { return std::hypot(r.ax - r.bx, r.ay - r.by); };
    // Behind the head the corners sit across a straight path, 10 px apart at
    // full weight (this point has aged once); the head's corners stand 120
    // degrees either side of the way back, so they lean 2.5 px forward.
    EXPECT_NEAR(width(outline[1]), 10.0 * 0.95, 0.01);
    EXPECT_NEAR(outline[1].ax, outline[1].bx, 0.01) << "across a horizontal path";
    EXPECT_NEAR(width(outline[0]), 10.0 * std::sin(3.14159265 / 3.0), 0.01);
    // The newest point is at x = 290, and a corner 5 px away at 60 degrees from the forward
    // direction lies 5 * cos 60 = 2.5 px ahead of it.
    EXPECT_NEAR(outline[0].ax, 292.5f, 0.01f);
    EXPECT_NEAR(outline[0].bx, 292.5f, 0.01f);
    for (std::size_t i = 2; i < outline.size(); ++i)
        EXPECT_LT(width(outline[i]), width(outline[i - 1])) << i;
    // The last of the 20 points has aged 19 times, so its weight of 0.05 gives a width of 0.5 px.
    EXPECT_LT(width(outline.back()), 0.6);

    const QPainterPath path = PointerTrail::path(outline);
    EXPECT_FALSE(path.isEmpty());
    EXPECT_TRUE(path.contains(QPointF(285.0, 50.0))) << "the filled trail runs along the path";
    // Ten pixels off the path is outside, as the trail reaches at most 5 px to either side.
    EXPECT_FALSE(path.contains(QPointF(285.0, 60.0)));

    PointerTrail single;
    single.add(3.0f, 4.0f);
    EXPECT_TRUE(PointerTrail::path(single.outline()).isEmpty()) << "a single point draws no trail";
}

} // namespace
