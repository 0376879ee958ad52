// One overlay window per screen, on an X server with two screens.

#include "apps/OverlayWindow.h"
#include "apps/SystemOverlay.h"
#include "tests/apps/support/GuiTest.h"
#include "tests/apps/support/PatternWindow.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <set>

using appstest::eventually;
using appstest::grabRoot;
using appstest::isPointerRed;

// Runs the overlay with its own windows on an X server that has two screens of different size and
// no compositor. The test first checks that each window belongs to a different screen and covers
// it, then reads both root windows back to find the dot. Different sizes make a window placed by
// the wrong screen's geometry show up.
appstest::TestDisplay appstest::testDisplay()
{
    TestDisplay display;
    display.xvfb.screens = {"800x600x24", "640x480x24"};
    display.xvfb.compositor = false;
    return display;
}

namespace {

TEST(OverlayTwoScreensTest, EachScreenGetsAWindowOfItsOwnWithTheDot)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);

    SystemOverlay overlay;
    overlay.setPointerVisible(true, false);
    overlay.setPosition(0.5f, 0.5f);
    ASSERT_EQ(overlay.windowCount(), 2u);
    std::set<QScreen*> covered;
    for (std::size_t i = 0; i < overlay.windowCount(); ++i) {
        auto* window = dynamic_cast<OverlayWindow*>(overlay.window(i));
        ASSERT_NE(window, nullptr);
        QScreen* screen = window->windowHandle()->screen();
        covered.insert(screen);
        // One pixel beyond the screen on each side, so 800x600 gives a window of 802x602 starting
        // at -1,-1 from the screen's corner.
        EXPECT_EQ(window->geometry(), screen->geometry().adjusted(-1, -1, 1, 1));
    }
    EXPECT_EQ(covered.size(), 2u) << "both windows on one screen";

    for (int x11Screen : {0, 1}) {
        SCOPED_TRACE("X screen " + std::to_string(x11Screen));
        const QSize size = x11Screen == 0 ? QSize(800, 600) : QSize(640, 480);
        EXPECT_TRUE(eventually(
            [&] { return isPointerRed(grabRoot(x11Screen).pixel(size.width() / 2 + 4, size.height() / 2 + 4)); }));
    }

    overlay.setPointerVisible(false, false);
    EXPECT_EQ(overlay.windowCount(), 0u);
}

} // namespace
