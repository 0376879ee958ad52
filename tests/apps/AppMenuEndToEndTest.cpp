// From the simulated armband to the quick-launch menu and the badges: the
// real transport, hub and bridge carry the simulator's poses and orientation
// to the menu's detectors; the menu's windows show on a private X server.
// The mouse app's part is played by a mouse pointer controller on the real
// cursor, turned on and off by the "Vav Mouse" row.

#include "apps/AppMenuController.h"
#include "apps/AppMenuWindow.h"
#include "apps/GestureOverlay.h"
#include "apps/GestureOverlayWindow.h"
#include "apps/MousePointerController.h"
#include "bridge/IMouseMoverParameterSource.h"
#include "bridge/OrientationMath.h"
#include "bridge/control/ActiveOrvs.h"
#include "bridge/control/VavEventDistributor.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "bridge/modes/VavModeInterpreter.h"
#include "bridge/platform/SystemMouse.h"
#include "bridge/platform/XTestBackend.h"
#include "services/Preferences.h"
#include "tests/apps/support/GuiTest.h"
#include "tests/apps/support/QuickWindowTestSupport.h"
#include "tests/bridge/support/ActiveOrvsKeeper.h"
#include "tests/bridge/support/FixedParameterSource.h"
#include "tests/bridge/support/FixedPriorityRequester.h"
#include "tests/tools/support/SimulatedDongle.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QScreen>

#include <cmath>
#include <cstdlib>
#include <memory>

using appstest::eventually;
using vavtest::SimulatedDongle;
using namespace std::chrono_literals;

appstest::TestDisplay appstest::testDisplay()
{
    TestDisplay display;
    display.xvfb.screens = {"1280x800x24"};
    display.xvfb.compositor = true;
    return display;
}

namespace {

constexpr auto kWait = std::chrono::milliseconds(60s);

class AppMenuEndToEndTest : public ::testing::Test {
protected:
    void start(int armbands)
    {
        appstest::isolateSettingsAndWatchQml();
        Preferences::instance().setEnableQuickLaunchMenu(true);
        dongle = std::make_unique<SimulatedDongle>(std::vector<std::string>{
            "--armbands", std::to_string(armbands), "--fault", "unlock-ms=600000"});
        ::unsetenv("VAV_CONNECT_MOCK_HOST");
        ::setenv("VAV_CONNECT_DONGLE_PORT", dongle->port().c_str(), 1);
        ActiveOrvs::instance().clear();
        handler.connectTo(hub);
        ASSERT_TRUE(hub.reset());
        ASSERT_TRUE(eventually([&] { return hub.isHostConnected(); }, kWait));
    }

    void TearDown() override
    {
        ::unsetenv("VAV_CONNECT_DONGLE_PORT");
        ActiveOrvs::instance().clear();
        VavEventDistributor::instance().removeRequester(&manager);
    }

    // Sends a command for armband 0 and waits until `arrived` holds.
    void send(const std::string& command, const std::function<bool()>& arrived)
    {
        ASSERT_TRUE(dongle->command(command).has_value()) << command;
        ASSERT_TRUE(eventually(arrived, kWait)) << command;
    }
    // Holds the arm at `pitch` until `samples` samples with it arrived.
    void pitch(float value, float gyroZ = 0.0f, int samples = 3)
    {
        int seen = 0;
        const auto connection = QObject::connect(armband, &QVav::orientationReceived, &hub,
                                                 [&](uint64_t, QQuaternion q) {
                                                     if (std::fabs(quaternionPitch(q) - value) < 0.01f)
                                                         ++seen;
                                                 });
        send("orientation 0 " + std::to_string(value) + " 0 0 0 0 " + std::to_string(gyroZ),
             [&] { return seen >= samples; });
        QObject::disconnect(connection);
    }
    void pose(const std::string& name, vav::Pose value)
    {
        send("pose 0 " + name, [&] { return armband->poseType() == static_cast<uint>(value); });
    }

    bool menuOpen()
    {
        AppMenuWindow* window = controller->existingMenuWindow();
        return window != nullptr && window->isVisible() && controller->pullDownDetector().isReversed()
            && std::fabs(window->menuHeight() - window->maxMenuHeight()) < 1.0f;
    }
    void openMenu()
    {
        pitch(1.0f);
        pose("rest", vav::Pose::Rest);
        ASSERT_TRUE(eventually([&] { return VavEventDistributor::instance().owner() == controller.get(); }, kWait))
            << "no tab";
        pose("fist", vav::Pose::Fist);
        for (float p : {0.8f, 0.6f, 0.4f, 0.2f})
            pitch(p);
        pose("rest", vav::Pose::Rest);
        ASSERT_TRUE(eventually([&] { return menuOpen(); }, kWait)) << "the pull did not open the menu";
    }

    std::unique_ptr<SimulatedDongle> dongle;
    QHub hub;
    bridgetest::ActiveOrvsKeeper handler;
    QPointer<QVav> armband;
    // Stands for the control-agent manager: it owns the events while nobody else wants them.
    bridgetest::FixedPriorityRequester manager{1};
    std::unique_ptr<AppMenuController> controller;
};

TEST_F(AppMenuEndToEndTest, PullOpenPointChooseTheMouseAndCloseOnDisconnect)
{
    ASSERT_NO_FATAL_FAILURE(start(1));
    XTestBackend backend;
    SystemMouse mouse(&backend);
    bridgetest::FixedParameterSource source{0.3f, 0.5f};
    MousePointerController pointer(&source, &mouse);
    AppMenuController::MouseApp hooks{[&] { return pointer.active(); },
                                      [&](bool on) {
                                          pointer.setActive(on);
                                          if (!on && controller)
                                              controller->onMouseControlDisabled();
                                      },
                                      [&](QVav* vav) { pointer.setVav(vav); }};
    controller = std::make_unique<AppMenuController>(hooks, nullptr, nullptr);
    // The controller calls back into the locals above, even after a failed
    // assertion ends the test early: it goes before they do.
    const auto dropController = qScopeGuard([&] { controller.reset(); });
    VavEventDistributor::instance().addRequester(&manager);

    hub.attachToAny();
    ASSERT_TRUE(eventually(
        [&] {
            armband = ActiveOrvs::instance().preferredVav();
            return armband && armband->isConnected();
        },
        kWait))
        << "no armband connected";
    // The application's default modes: IMU data and the classifier on.
    VavModeInterpreter modes;
    modes.applyModes(armband);
    // The arm-sync event goes out only once the classifier is on.
    ASSERT_TRUE(dongle->waitForLine(
                          [](const std::string& line) {
                              return line.rfind("MODE 0 ", 0) == 0 && line.find("classifier=0") == std::string::npos;
                          },
                          kWait)
                    .has_value());
    send("sync 0 right", [&] { return armband->armSynced(); });
    // A locked armband holds its poses back; its unlock pose unlocks it.
    send("pose 0 fingersSpread", [&] { return armband->isUnlocked(); });

    // Raised at rest: the tab at the top centre.
    pitch(1.0f);
    pose("rest", vav::Pose::Rest);
    ASSERT_TRUE(eventually([&] { return controller->existingMenuWindow() != nullptr; }, kWait));
    AppMenuWindow* window = controller->existingMenuWindow();
    EXPECT_TRUE(eventually([&] { return std::fabs(window->menuHeight() - 44.0f) < 1.0f; }));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(window->position(), QPoint(screen.left() + screen.width() / 2 - 235, screen.top()));
    appstest::saveScreenshot(appstest::grabRoot(), "app-menu-end-to-end-tab");

    // Fist, pull down, release: open. Pitch held at 0.6: the top row.
    openMenu();
    pitch(0.6f, 0.0f, 40);
    ASSERT_TRUE(eventually([&] { return controller->existingMenuWindow()->currentIndex() == 0; }, kWait));
    EXPECT_EQ(controller->model().name(0), QStringLiteral("Vav Mouse"));
    appstest::saveScreenshot(appstest::grabRoot(), "app-menu-end-to-end-highlight");

    // Fingers spread: the mouse turns on, the menu closes, a turn moves the cursor.
    pose("fingersSpread", vav::Pose::FingersSpread);
    EXPECT_TRUE(eventually([&] { return pointer.active(); }, kWait));
    EXPECT_TRUE(eventually([&] { return controller->existingMenuWindow() == nullptr; }, kWait)) << "still open";
    EXPECT_EQ(VavEventDistributor::instance().owner(), &manager);
    pointer.center();
    ASSERT_TRUE(eventually([&] { return backend.cursor().x == 640.0f; }));
    pitch(0.6f, 30.0f, 20);
    pitch(0.6f, 0.0f, 1);
    EXPECT_TRUE(eventually([&] { return std::fabs(backend.cursor().x - 640.0f) > 10.0f; }))
        << "the turn did not move the cursor";
    pointer.setActive(false);

    // The menu open, the armband drops its link: the menu closes and the
    // manager owns the events again.
    openMenu();
    EXPECT_EQ(VavEventDistributor::instance().owner(), controller.get());
    // The hub reconnects a paired armband at once: on a loaded machine the
    // link can be back before a look at its state, so the signal counts.
    bool dropped = false;
    const auto watch = QObject::connect(armband, &QVav::disconnected, [&](uint64_t) { dropped = true; });
    send("disconnect 0", [&] { return dropped; });
    QObject::disconnect(watch);
    EXPECT_TRUE(eventually([&] { return controller->existingMenuWindow() == nullptr; }, kWait));
    EXPECT_EQ(VavEventDistributor::instance().owner(), &manager);
    EXPECT_FALSE(controller->pullDownDetector().isReversed());
    controller.reset();
    EXPECT_EQ(appstest::takeQmlMessages(), QStringList());
}

TEST_F(AppMenuEndToEndTest, TwoArmbandsGiveTwoBadgesAndTheUpperSlidesDownWhenOneLeaves)
{
    ASSERT_NO_FATAL_FAILURE(start(2));
    GestureOverlay overlay(nullptr, nullptr);
    QObject::connect(&hub, &QHub::connected, &overlay, &GestureOverlay::onArmbandConnected);
    QObject::connect(&hub, &QHub::disconnected, &overlay, &GestureOverlay::onVavDisconnected);
    VavModeInterpreter modes;
    QObject::connect(&hub, &QHub::connected, &modes, [&modes](QVav& vav) { modes.applyModes(&vav); });
    hub.pairWithAny({dongle->armbandAddress(0), dongle->armbandAddress(1)});
    ASSERT_TRUE(eventually([&] { return overlay.windows().size() == 2; }, kWait));

    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    auto slot = [&](int i) { return QPoint(area.right() - 145 + 1, area.bottom() - i * 140 - 20); };
    ASSERT_TRUE(eventually([&] {
        const auto windows = overlay.windows();
        return windows.size() == 2 && windows[0]->position() == slot(1) && windows[1]->position() == slot(2);
    }));
    const std::uint64_t upper = overlay.windows()[1]->macAddress();
    // Both badges drawn: the disc fills a box around each centre once it has
    // slid in.
    const QColor badge(0x13, 0x1d, 0x28);
    auto drawnAt = [&](const QImage& image, int i) {
        const QPoint centre = slot(i) + QPoint(145 - 1 - 115 / 2, 140 - 1 - 115 / 2);
        return appstest::countNear(image, QRect(centre - QPoint(40, 40), QSize(80, 80)), badge, 30) > 4500;
    };
    QImage shot;
    EXPECT_TRUE(eventually([&] {
        shot = appstest::grabRoot();
        return drawnAt(shot, 1) && drawnAt(shot, 2);
    }, kWait)) << "the badges do not show";
    appstest::saveScreenshot(shot, "gesture-overlay-end-to-end-two");

    QVav* upperVav = ActiveOrvs::instance().vavForMacAddress(upper);
    ASSERT_NE(upperVav, nullptr);
    const bool upperIsFirst = upperVav->macAddressAsString().toStdString() == dongle->armbandMacs().at(0);
    const int lowerIndex = upperIsFirst ? 1 : 0;
    ASSERT_TRUE(dongle->command("disconnect " + std::to_string(lowerIndex)).has_value());
    EXPECT_TRUE(eventually(
        [&] {
            // The dropped armband may come back at once (it keeps advertising):
            // then it stacks above.
            const auto windows = overlay.windows();
            return !windows.empty() && windows[0]->macAddress() == upper && windows[0]->position() == slot(1);
        },
        kWait))
        << "the remaining badge did not slide down";
    EXPECT_EQ(appstest::takeQmlMessages(), QStringList());
}

} // namespace
