// The overlay on an X server without a compositing manager: translucency
// does not work there, so the pointer-only window is shaped to its dot and
// trail and the desktop around them keeps its colours instead of turning
// black.

#include "apps/OverlayWindow.h"
#include "apps/SystemOverlay.h"
#include "tests/apps/support/GuiTest.h"
#include "tests/apps/support/PatternWindow.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <memory>

using appstest::eventually;
using appstest::grabRoot;
using appstest::isPointerRed;
using appstest::PatternWindow;
using appstest::sameColour;

appstest::TestDisplay appstest::testDisplay()
{
    TestDisplay display;
    display.xvfb.screens = {"1024x768x24"};
    display.xvfb.compositor = false;
    return display;
}

namespace {

TEST(OverlayWithoutCompositorTest, TheDesktopAroundTheDotAndTrailKeepsItsColours)
{
    PatternWindow pattern;
    pattern.show();
    ASSERT_TRUE(eventually([&] { return sameColour(grabRoot().pixel(500, 500), PatternWindow::colourAt(500, 500)); }));

    SystemOverlay overlay;
    overlay.setPointerVisible(true, true);
    auto* window = dynamic_cast<OverlayWindow*>(overlay.window(0));
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isComposited());
    for (int i = 0; i <= 10; ++i)
        overlay.setPosition(0.3f + 0.02f * static_cast<float>(i), 0.5f);
    const QPoint dot(int(1024 * 0.5) + 4, 384 + 4);

    QImage shot;
    ASSERT_TRUE(eventually([&] {
        shot = grabRoot();
        return isPointerRed(shot.pixel(dot)) && isPointerRed(shot.pixel(dot.x() - 30, dot.y()));
    })) << "the dot and its trail show";
    appstest::saveScreenshot(shot, "overlay-without-compositor");

    int compared = 0;
    int kept = 0;
    for (int y = 2; y < shot.height() - 2; y += 5) {
        for (int x = 2; x < shot.width() - 2; x += 5) {
            if (std::abs(y - dot.y()) < 14 && x > dot.x() - 260 && x < dot.x() + 14)
                continue; // the dot and the trail
            ++compared;
            if (sameColour(shot.pixel(x, y), PatternWindow::colourAt(x, y)))
                ++kept;
        }
    }
    EXPECT_EQ(kept, compared) << "pixels away from the dot lost their colour";
}

} // namespace
