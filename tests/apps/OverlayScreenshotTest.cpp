// The overlay on a real X server with a compositing manager, read back from
// the screen: the dot and its trail, the zoom over a known picture, the zoom
// out, and clicks that pass through the overlay.

#include "apps/OverlayWindow.h"
#include "apps/SystemOverlay.h"
#include "bridge/platform/XTestBackend.h"
#include "tests/apps/support/GuiTest.h"
#include "tests/apps/support/PatternWindow.h"
#include "tests/bridge/X11TestDisplay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>

#include <cmath>
#include <memory>
#include <vector>

#include <X11/Xlib.h>

using appstest::eventually;
using appstest::grabRoot;
using appstest::isPointerRed;
using appstest::PatternWindow;
using appstest::sameColour;
using appstest::saveScreenshot;

appstest::TestDisplay appstest::testDisplay()
{
    TestDisplay display;
    display.xvfb.screens = {"1280x800x24"};
    display.xvfb.compositor = true;
    return display;
}

namespace {

// The red pixels of a screenshot: how many, and the box around them.
struct RedArea {
    int count = 0;
    QRect box;
};

RedArea redArea(const QImage& image)
{
    RedArea area;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (isPointerRed(image.pixel(x, y))) {
                ++area.count;
                area.box = area.box.united(QRect(x, y, 1, 1));
            }
        }
    }
    return area;
}

class OverlayScreenshotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        screen = QGuiApplication::primaryScreen()->geometry().size();
        pattern = std::make_unique<PatternWindow>();
        pattern->show();
        ASSERT_TRUE(eventually([&] { return showsPattern(grabRoot()); })) << "the pattern never showed";
    }

    // Every cell centre away from `except` shows the pattern.
    bool showsPattern(const QImage& image, const QRect& except = QRect()) const
    {
        if (image.isNull())
            return false;
        for (int y = PatternWindow::kCell / 2; y < image.height() - 2; y += PatternWindow::kCell) {
            for (int x = PatternWindow::kCell / 2; x < image.width() - 2; x += PatternWindow::kCell) {
                if (!except.contains(x, y) && !sameColour(image.pixel(x, y), PatternWindow::colourAt(x, y)))
                    return false;
            }
        }
        return true;
    }

    // Moves the pointer in 12-pixel steps from `from` to `to` (fractions).
    void sweep(SystemOverlay& overlay, QPointF from, QPointF to, int steps = 16)
    {
        for (int i = 0; i <= steps; ++i) {
            const QPointF p = from + (to - from) * (static_cast<double>(i) / steps);
            overlay.setPosition(static_cast<float>(p.x()), static_cast<float>(p.y()));
        }
    }

    QSize screen;
    std::unique_ptr<PatternWindow> pattern;
};

TEST_F(OverlayScreenshotTest, TheDotSitsAtThePositionAndTheTrailFollowsOnlyWithTheTail)
{
    SystemOverlay overlay;
    overlay.setPointerVisible(true, false);
    ASSERT_EQ(overlay.windowCount(), 1u);
    auto* window = dynamic_cast<OverlayWindow*>(overlay.window(0));
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isComposited());

    struct Case {
        float x;
        float y;
    };
    for (const Case& c : std::vector<Case>{{0.25f, 0.5f}, {0.8f, 0.1f}, {0.02f, 0.97f}}) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        overlay.setPosition(c.x, c.y);
        const QPointF want(screen.width() * c.x, screen.height() * c.y);
        RedArea red;
        EXPECT_TRUE(eventually([&] {
            red = redArea(grabRoot());
            return red.count > 40 && std::abs(red.box.center().x() - want.x()) <= 8
                && std::abs(red.box.center().y() - want.y()) <= 8;
        })) << "red " << red.count << " px around (" << red.box.center().x() << "," << red.box.center().y()
            << "), wanted about (" << want.x() << "," << want.y() << ")";
        EXPECT_LE(red.box.width(), 11);
        EXPECT_LE(red.box.height(), 11);
    }

    // Without the tail a sweep leaves only the dot.
    sweep(overlay, {0.2, 0.4}, {0.35, 0.4});
    ASSERT_TRUE(eventually([&] { return isPointerRed(grabRoot().pixel(int(screen.width() * 0.35) + 4, 324)); }));
    EXPECT_LE(redArea(grabRoot()).box.width(), 11) << "no trail without the tail";

    // With it, the trail reaches back along the path, behind the dot.
    overlay.setPointerVisible(true, true);
    sweep(overlay, {0.2, 0.4}, {0.35, 0.4});
    QImage shot;
    EXPECT_TRUE(eventually([&] {
        shot = grabRoot();
        return redArea(shot).box.width() > 60;
    }));
    saveScreenshot(shot, "overlay-dot-and-trail");
    const RedArea trail = redArea(shot);
    EXPECT_LE(trail.box.height(), 14) << "a horizontal trail stays about as high as the dot";
    EXPECT_LT(trail.box.left(), int(screen.width() * 0.35) - 60);
    EXPECT_TRUE(showsPattern(shot, trail.box.adjusted(-2, -2, 2, 2))) << "the rest of the desktop shows through";
}

TEST_F(OverlayScreenshotTest, TheZoomScalesTheDesktopAboutItsCentreWithoutTheDotAndZoomsBackOut)
{
    SystemOverlay overlay;
    overlay.setPointerVisible(true, true);
    sweep(overlay, {0.35, 0.45}, {0.5, 0.45});
    const QPoint dot(screen.width() / 2 + 4, int(screen.height() * 0.45) + 4);
    ASSERT_TRUE(eventually([&] { return redArea(grabRoot()).box.width() > 60; }));
    std::vector<quintptr> ids;
    ids.push_back(overlay.window(0)->nativeId());

    const float factor = 2.5f;
    const QPointF centre(screen.width() * 0.4, screen.height() * 0.6);
    QSignalSpy grabbed(&overlay, &SystemOverlay::screensGrabbed);
    overlay.setZoomCenter(0.4f, 0.6f);
    ASSERT_TRUE(overlay.setZoomFactor(factor, false));
    ASSERT_TRUE(eventually([&] { return !overlay.isZoomAnimating() && grabbed.count() == 1; }));

    // Screen pixel s shows the desktop's pixel centre + (s - centre) / f.
    // Samples near a cell edge of their source are skipped: the picture's
    // offset is rounded to whole pixels before scaling.
    int compared = 0;
    int matched = 0;
    QImage zoomed;
    const auto matchesScaledDesktop = [&] {
        zoomed = grabRoot();
        compared = matched = 0;
        for (int y = 3; y < screen.height() - 3; y += 7) {
            for (int x = 3; x < screen.width() - 3; x += 7) {
                if (std::abs(x - dot.x()) < 12 && std::abs(y - dot.y()) < 12)
                    continue; // the live dot, drawn over the zoom
                const double sx = centre.x() + (x - centre.x()) / factor;
                const double sy = centre.y() + (y - centre.y()) / factor;
                if (PatternWindow::nearBoundary(sx, sy, 3.0))
                    continue;
                ++compared;
                if (sameColour(zoomed.pixel(x, y), PatternWindow::colourAt(int(sx), int(sy))))
                    ++matched;
            }
        }
        return compared > 1000 && matched >= compared * 99 / 100;
    };
    EXPECT_TRUE(eventually(matchesScaledDesktop)) << matched << " of " << compared << " samples match";
    saveScreenshot(zoomed, "overlay-zoomed-2.5");

    // The old dot and trail would show up scaled about the centre; the
    // picture was read with the overlay off the screen, so they do not.
    const QPoint scaledDot((centre + (QPointF(dot) - centre) * factor).toPoint());
    for (int dx = -30; dx <= 3; dx += 3) {
        const QPoint p = scaledDot + QPoint(dx, 0);
        EXPECT_FALSE(isPointerRed(zoomed.pixel(p))) << "the picture holds the dot or trail at " << p.x() << ","
                                                    << p.y();
    }
    EXPECT_TRUE(isPointerRed(zoomed.pixel(dot))) << "the live dot is drawn over the zoom";

    // Out again, pointer hidden: the desktop as it was, no overlay left.
    overlay.setPointerVisible(false, false);
    EXPECT_EQ(overlay.windowCount(), 1u) << "hiding the pointer while zoomed keeps the window";
    ASSERT_TRUE(overlay.setZoomFactor(1.0f, false));
    ASSERT_TRUE(eventually([&] { return !overlay.isZoomAnimating(); }));
    EXPECT_EQ(overlay.windowCount(), 0u);
    QImage after;
    EXPECT_TRUE(eventually([&] {
        after = grabRoot();
        return showsPattern(after) && redArea(after).count == 0;
    }));
    saveScreenshot(after, "overlay-zoomed-out");

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const auto inTree = [&](quintptr id) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned count = 0;
        bool found = false;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i)
                found = found || children[i] == id;
            XFree(children);
        }
        return found;
    };
    EXPECT_TRUE(eventually([&] { return !inTree(ids[0]); })) << "the overlay window is still in the root's tree";
    XCloseDisplay(display);
}

TEST_F(OverlayScreenshotTest, ClicksPassThroughTheOverlayToTheWindowBelow)
{
    X11TestDisplay probe;
    ASSERT_TRUE(probe.isOpen());
    probe.createWindow(100, 100, 200, 150, true);

    SystemOverlay overlay;
    overlay.setPointerVisible(true, true);
    overlay.setPosition(150.0f / screen.width(), 150.0f / screen.height());
    // The overlay is above the probe: its dot shows over it.
    ASSERT_TRUE(eventually([&] { return isPointerRed(grabRoot().pixel(154, 154)); }));

    XTestBackend input;
    input.moveAbsolute(200.0f, 170.0f);
    input.button(1, true);
    input.button(1, false);
    const std::vector<std::string> events = probe.waitForEvents(2, std::chrono::seconds(10));
    EXPECT_THAT(events, ::testing::Contains(::testing::HasSubstr("button 1 down")));
}

} // namespace
