// Without a compositing manager the transparent parts of a translucent
// window show black: the menu and the badges shape themselves to what they
// draw, so the desktop shows around them.

#include "apps/AppMenuModel.h"
#include "apps/AppMenuWindow.h"
#include "apps/GestureOverlay.h"
#include "bridge/control/ActiveOrvs.h"
#include "tests/apps/support/GuiTest.h"
#include "tests/apps/support/PatternWindow.h"
#include "tests/apps/support/QuickWindowTestSupport.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

using appstest::eventually;

appstest::TestDisplay appstest::testDisplay()
{
    TestDisplay display;
    display.xvfb.screens = {"1280x800x24"};
    display.xvfb.compositor = false;
    return display;
}

namespace {

const QColor kMenu(0x13, 0x1d, 0x28);

TEST(MenuOverlayWithoutCompositorTest, TheTabAndTheBadgeShowTheDesktopAroundThem)
{
    appstest::isolateSettingsAndWatchQml();
    // A desktop of known colours (black would prove nothing).
    appstest::PatternWindow desktop;
    desktop.show();
    ASSERT_TRUE(eventually([] {
        return appstest::sameColour(appstest::grabRoot().pixel(500, 300), appstest::PatternWindow::colourAt(500, 300));
    }));

    AppMenuModel model;
    AppMenuWindow menu(&model);
    menu.showTab();
    ActiveOrvs orvs;
    GestureOverlay overlay(nullptr, nullptr, nullptr, &orvs);
    appstest::TestArmband armband = appstest::makeArmband(0x61);
    orvs.add(armband.vav.get());
    overlay.onArmbandConnected(*armband.vav);

    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QPoint badgeCentre(area.right() - 115 / 2, area.bottom() - 20 - 115 / 2);
    // The menu window's side margins and the room under the tab; the badge
    // window's corners around the round badge.
    const QRect transparent[] = {
        QRect(menu.x() + 20, 0, 1, 1),
        QRect(menu.x() + 1, 2, 150, 40),
        QRect(menu.x() + 320, 2, 148, 40),
        QRect(menu.x() + 20, 50, 430, 12),
        QRect(area.right() - 144, area.bottom() - 20 - 139, 20, 20),
        QRect(area.right() - 8, area.bottom() - 20 - 8, 6, 6),
    };
    const auto desktopShown = [](const QImage& shot, const QRect& part) {
        int shown = 0;
        for (int y = part.top(); y <= part.bottom(); ++y) {
            for (int x = part.left(); x <= part.right(); ++x)
                shown += appstest::sameColour(shot.pixel(x, y), appstest::PatternWindow::colourAt(x, y)) ? 1 : 0;
        }
        return shown;
    };
    QImage shot;
    // Both settled (the badge slid in, the tab's elastic bounce over) and
    // each window's shape follows what it drew last, which can lag a frame.
    const bool settled = eventually([&] {
        shot = appstest::grabRoot();
        if (appstest::countNear(shot, QRect(badgeCentre - QPoint(40, 40), QSize(80, 80)), kMenu, 30) <= 4500
            || appstest::countNear(shot, QRect(area.right() - 3, badgeCentre.y(), 1, 1), kMenu, 30) != 1
            || appstest::countNear(shot, QRect(menu.x() + 235 - 30, 10, 60, 20), kMenu, 30) <= 200)
            return false;
        for (const QRect& part : transparent) {
            if (desktopShown(shot, part) != part.width() * part.height())
                return false;
        }
        return true;
    });
    appstest::saveScreenshot(shot, "menu-overlay-without-compositor");
    EXPECT_TRUE(settled);
    EXPECT_GT(appstest::countNear(shot, QRect(badgeCentre - QPoint(40, 40), QSize(80, 80)), kMenu, 30), 4500)
        << "the badge is not in place";
    EXPECT_GT(appstest::countNear(shot, QRect(menu.x() + 235 - 30, 10, 60, 20), kMenu, 30), 200)
        << "the tab is not in place";
    for (const QRect& part : transparent)
        EXPECT_EQ(desktopShown(shot, part), part.width() * part.height())
            << "not the desktop at " << part.x() << "," << part.y();
    EXPECT_EQ(appstest::takeQmlMessages(), QStringList());
}

} // namespace
