// The presenter from the armband to the screen: the simulated dongle's
// armband, the real hub, QHub, the control-agent manager choosing the
// presenter, the overlay on a private X server, XTest keys into a probe
// program in front, the global key watch, and usage events posted to a
// loopback HTTP server.

#include "apps/OverlayPointerController.h"
#include "apps/SystemOverlay.h"
#include "apps/gestures/AdvancedGestureProvider.h"
#include "apps/presenter/PresenterApp.h"
#include "bridge/IMouseMoverParameterSource.h"
#include "bridge/agents/ControlAgentManager.h"
#include "bridge/control/ActiveOrvs.h"
#include "bridge/control/VavEventDistributor.h"
#include "tests/bridge/support/ActiveOrvsKeeper.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "bridge/platform/KeyInjection.h"
#include "bridge/platform/XTestBackend.h"
#include "usage/Reporter.h"
#include "usage/VezUrezoraUsageReporter.h"
#include "services/SystemAppContextDetector.h"
#include "tests/apps/support/GuiTest.h"
#include "tests/apps/support/PatternWindow.h"
#include "tests/bridge/agents/AgentDoubles.h"
#include "tests/bridge/agents/TestDirectories.h"
#include "tests/bridge/support/FixedParameterSource.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/usage/UsageTestSupport.h"
#include "tests/tools/support/SimulatedDongle.h"
#include "tests/tools/support/SimulatedDongleHub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/bridge/X11TestDisplay.h"

using appstest::eventually;
using namespace std::chrono_literals;

// Sets up the private X screen for this test. The pixel positions asserted below belong to this
// size: the middle of 1280x800 is 640,400, and the dot is expected close to it, so a new size
// means new numbers there.
appstest::TestDisplay appstest::testDisplay()
{
    TestDisplay display;
    display.xvfb.screens = {"1280x800x24"};
    display.xvfb.compositor = true;
    return display;
}

namespace {

// An upper limit for each wait, not a fixed delay.
constexpr auto kWait = std::chrono::milliseconds(60s);

// The key probe run from a copy named `program`; `/proc/<pid>/exe` then names
// that copy.
class Probe {
public:
    // A started process does not yet have a window, so the constructor goes on reading output
    // until the probe reports its window id. If no report comes within the limit, window stays 0,
    // which the caller can test.
    Probe(const QString& program, const QString& title)
    {
        // Each Probe has its own temporary directory, so two probes can run side by side without
        // their copies clashing.
        const QString path = dir_.path() + QLatin1Char('/') + program;
        QFile::copy(QStringLiteral(VAV_KEY_PROBE), path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        process_.start(path, {title});
        process_.waitForStarted();
        eventually([&] {
            pull();
            return window != 0;
        }, kWait);
    }
    // Closing the write channel gives the probe end of input as its signal to quit; one that is
    // still running after five seconds is killed.
    ~Probe()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000))
            process_.kill();
    }

    // Key presses so far ("Right", "Left", ...).
    const std::vector<std::string>& keys()
    {
        // Presses add up over the whole life of the Probe and are never reset, so the test
        // compares totals, not presses since the last check.
        pull();
        return keys_;
    }
    long count(const std::string& key)
    {
        const auto& k = keys();
        return std::count(k.begin(), k.end(), key);
    }

    XWindow window = 0;

private:
    // Takes in whatever whole lines QProcess has buffered and returns without waiting. A
    // half-written line stays in the buffer for the next call.
    void pull()
    {
        while (process_.canReadLine()) {
            // For "press Right 12" the key starts at index 6 and the next space is at 11, so five
            // characters, "Right", are kept. Without a second space the length becomes huge and
            // substr stops at the end of the line.
            const std::string line = process_.readLine().trimmed().toStdString();
            if (line.rfind("window ", 0) == 0)
                window = std::stoul(line.substr(7));
            else if (line.rfind("press ", 0) == 0)
                keys_.push_back(line.substr(6, line.find(' ', 6) - 6));
        }
    }

    // Members are destroyed in reverse order, so the process object goes before the directory that
    // holds its executable.
    QTemporaryDir dir_;
    QProcess process_;
    std::vector<std::string> keys_;
};

// Finds the dot by the bounding box of every pointer-red pixel on the screen. Red columns 634 to
// 654 give x = 644. Anything else in that red would stretch the box and shift the result, so test
// windows must not use it.
QPoint dotCentre()
{
    const QImage shot = appstest::grabRoot();
    // A default QRect is null, and uniting with a null rectangle returns the other one, so the
    // first red pixel starts the box.
    QRect box;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            if (appstest::isPointerRed(shot.pixel(x, y)))
                box = box.united(QRect(x, y, 1, 1));
        }
    }
    // No real pixel has the position -1,-1, so callers' range checks reject it and keep waiting.
    return box.isEmpty() ? QPoint(-1, -1) : box.center();
}

TEST(PresenterEndToEndTest, ArmbandGesturesDriveSlidesPointerAndZoomInThePresentationProgram)
{
    agenttest::prepareTestDirectories();
    QSettings().clear();
    vavtest::LoopbackServer server;
    // Set before the reporter is built, so the loopback address is in place whether it is read at
    // construction or at the first post.
    vavtest::ScopedEnv services("VAV_CONNECT_SERVICES_URL", server.url().c_str());
    Reporter poster;
    VezUrezoraUsageReporter usage(&poster, "e2e-uuid", true);

    vavtest::SimulatedDongle dongle({"--armbands", "1"});

    X11TestDisplay client;
    ASSERT_TRUE(client.isOpen());
    // Gives the screen some detail; on a plain background a zoomed picture could look the same as
    // the unzoomed one.
    appstest::PatternWindow pattern;
    pattern.show();

    // This instance is shared by the whole process. Clearing it here as well as at the end covers
    // an earlier test that stopped at a failed ASSERT.
    ActiveOrvs::instance().clear();
    QHub hub;
    bridgetest::ActiveOrvsKeeper handler;
    handler.connectTo(hub);

    // From here on, later objects hold the addresses of earlier ones. Locals are destroyed in
    // reverse order, so each user goes before what it points to; keep this order when adding
    // objects.
    SystemOverlay overlay;
    bridgetest::FixedParameterSource source{0.3f, 0.5f};
    OverlayPointerController pointer(&source, &overlay);
    AdvancedGestureProvider provider;
    SystemAppContextDetector detector;
    PresenterApp presenter(&detector, &usage, &overlay, &pointer, &provider);
    presenter.setUserEnabled(true);

    agenttest::FakeLoader loader;
    agenttest::ScriptedPrompts prompts;
    VavEventDistributor distributor;
    ControlAgentManager::Services agentServices;
    agentServices.overlay = &overlay;
    agentServices.overlayPointerController = &pointer;
    agentServices.appContextDetector = &detector;
    agentServices.loader = &loader;
    agentServices.prompts = &prompts;
    agentServices.foregroundPollMs = 50; // the X11 probe
    agentServices.distributor = &distributor;
    ControlAgentManager manager(agentServices, {&presenter});

    // The presentation program in front: the test stands in for the window
    // manager (there is none), as a real one sets the property.
    Probe pdfpc(QStringLiteral("pdfpc"), QStringLiteral("talk.pdf"));
    ASSERT_NE(pdfpc.window, 0u);
    client.setWindows(client.root(), "_NET_ACTIVE_WINDOW", {pdfpc.window});
    // Makes sure the server has handled the property change before the wait starts.
    client.sync();
    ASSERT_TRUE(eventually([&] { return presenter.isActive() && detector.activeApp() == ActiveApp::Pdfpc; }, kWait))
        << "the presenter was not chosen for pdfpc";

    ASSERT_TRUE(vavtest::reachDongle(dongle, hub, kWait));
    QVav* armband = nullptr;
    // The lambda assigns and returns on purpose: the pointer stays null, and the wait goes on,
    // until the presenter has its armband.
    ASSERT_TRUE(vavtest::attachArmband(hub, [&] { return armband = presenter.vav(); }, kWait));
    ASSERT_TRUE(dongle.waitForLine("MODE 0", kWait).has_value());
    // Held still: until told otherwise the simulated gyroscope counts samples.
    ASSERT_EQ(dongle.command("orientation 0 0 0 0 0 0 0"), "OK orientation");
    ASSERT_EQ(dongle.command("sync 0 right"), "OK sync");
    ASSERT_TRUE(dongle.waitForLine("LOCK 0 unlocked-hold", kWait).has_value()) << "active: unlocked in hold mode";

    // Double tap: the next slide.
    ASSERT_EQ(dongle.command("pose 0 doubleTap"), "OK pose");
    // Totals only grow, so a tap that sent two steps would go past 1 and fail here.
    ASSERT_TRUE(eventually([&] { return pdfpc.count("Right") == 1; }, kWait));
    ASSERT_EQ(dongle.command("pose 0 rest"), "OK pose");

    // Wave in held past two hold times: two slides back.
    ASSERT_EQ(dongle.command("pose 0 waveIn"), "OK pose");
    // The wait accepts two or more, since the repeat runs while the pose is held. The exact check
    // after the rest pose then catches an extra step.
    ASSERT_TRUE(eventually([&] { return pdfpc.count("Left") >= 2; }, kWait));
    ASSERT_EQ(dongle.command("pose 0 rest"), "OK pose");
    EXPECT_EQ(pdfpc.count("Left"), 2);

    // Fist: the dot in the middle; the arm turns, the dot follows.
    ASSERT_EQ(dongle.command("pose 0 fist"), "OK pose");
    QPoint dot;
    // Each axis may be off by 3 pixels, so x from 641 to 647 passes. With no dot on screen x is
    // -1, which is 645 away, and the wait goes on.
    ASSERT_TRUE(eventually([&] {
        dot = dotCentre();
        return std::abs(dot.x() - 644) <= 3 && std::abs(dot.y() - 404) <= 3;
    }, kWait)) << "dot at " << dot.x() << "," << dot.y();
    appstest::saveScreenshot(appstest::grabRoot(), "presenter-pointer");
    // With the last value at 40 the pointer keeps moving left; setting it back to 0 stops it, so
    // the dot can be measured at rest.
    ASSERT_EQ(dongle.command("orientation 0 0 0 0 0 0 40"), "OK orientation");
    ASSERT_TRUE(eventually([&] { return overlay.x() < 0.4f; }, kWait));
    ASSERT_EQ(dongle.command("orientation 0 0 0 0 0 0 0"), "OK orientation");
    ASSERT_TRUE(eventually([&] {
        dot = dotCentre();
        return dot.x() > 0 && dot.x() < 560;
    }, kWait)) << "dot at " << dot.x() << "," << dot.y();
    ASSERT_EQ(dongle.command("pose 0 rest"), "OK pose");
    // The overlay must be gone before the next grab, or the reference picture would contain the
    // dot.
    ASSERT_TRUE(eventually([&] { return overlay.windowCount() == 0; }, kWait));

    // A fist twisted right about the forearm: zoomed in about the pointer.
    const QImage before = appstest::grabRoot();
    ASSERT_EQ(dongle.command("orientation 0 0 0 0 30 0 0"), "OK orientation");
    QQuaternion last;
    const auto watch = QObject::connect(armband, &QVav::orientationReceived, &hub,
                                        [&](uint64_t, QQuaternion q) { last = q; });
    ASSERT_TRUE(eventually([&] { return std::abs(last.scalar() - 1.0f) < 1e-3f; }, kWait));
    ASSERT_EQ(dongle.command("pose 0 fist"), "OK pose");
    // The fist has to be in effect before the twist starts, so the turn happens while the pose is
    // held.
    ASSERT_TRUE(eventually([&] { return overlay.pointerVisible(); }, kWait));
    ASSERT_EQ(dongle.command("orientation 0 0 0.12 0 30 0 0"), "OK orientation");
    ASSERT_EQ(dongle.command("orientation 0 0 0.25 0 30 0 0"), "OK orientation");
    // 2.5 is exact in binary floating point, so plain equality works. Waiting for the animation to
    // end means the later screenshot shows the final zoom.
    ASSERT_TRUE(eventually([&] { return overlay.zoomFactor() == 2.5f && !overlay.isZoomAnimating(); }, kWait))
        << "factor " << overlay.zoomFactor();
    QObject::disconnect(watch);
    ASSERT_EQ(dongle.command("pose 0 rest"), "OK pose");
    // Only the pointer is checked here, not the window count as after the first fist, because the
    // zoomed picture stays up when the hand relaxes.
    ASSERT_TRUE(eventually([&] { return !overlay.pointerVisible(); }, kWait));
    QImage zoomed;
    ASSERT_TRUE(eventually([&] {
        zoomed = appstest::grabRoot();
        return zoomed.size() == before.size() && zoomed != before;
    }, kWait));
    appstest::saveScreenshot(zoomed, "presenter-zoomed");

    // Escape typed by the user: zoomed out, no overlay window left.
    XTestBackend keyboard;
    // Goes through XTest like real typing, so both the global key watch and the program in front
    // can see it.
    sendKeyPress(keyboard, 100, 3, 0);
    ASSERT_TRUE(eventually([&] {
        return overlay.zoomFactor() == 1.0f && !overlay.isZoomAnimating() && overlay.windowCount() == 0;
    }, kWait));
    EXPECT_TRUE(eventually([&] { return pdfpc.count("Escape") == 1; }, kWait)) << "the program still got Escape";

    // The server holds the presenter's armband events.
    const std::string mac = armband->macAddressAsString().toStdString();
    // Each poll goes through the request list from its start, and the set absorbs the repeats. It
    // counts distinct action names, so two slides back add one entry.
    std::set<std::string> actions;
    ASSERT_TRUE(eventually(
        [&] {
            for (const std::string& request : server.requests()) {
                const usagetest::ParsedEvent event = usagetest::parseEnvelope(vavtest::bodyOf(request));
                if (event.name == "PresentationAction" && event.data.contains("macAddress")
                    && event.data.get("macAddress").to_str() == mac)
                    actions.insert(event.data.get("action").to_str());
            }
            return actions.size() >= 6;
        },
        kWait))
        << ::testing::PrintToString(actions);
    EXPECT_THAT(actions, ::testing::IsSupersetOf({"AdvanceBuildStep", "RetractBuildStep", "ShowPointer",
                                                  "HidePointer", "ZoomIn", "ZoomOut"}));

    // Another program in front: a double tap sends it nothing. A key typed
    // afterwards marks the point by which a step key would have arrived.
    Probe other(QStringLiteral("notes-probe"), QStringLiteral("talk.pdf"));
    client.setWindows(client.root(), "_NET_ACTIVE_WINDOW", {other.window});
    client.sync();
    // Tapping before the detector has noticed the switch could still send a step.
    ASSERT_TRUE(eventually([&] { return detector.activeApp() == ActiveApp::Unrecognised; }, kWait));
    bool tapped = false;
    // Shows that the tap really came through the hub. Without it, a count of zero could just mean
    // that the pose had not arrived yet.
    const auto taps = QObject::connect(armband, &QVav::poseChanged, &hub,
                                       [&](uint64_t, uint pose) { tapped = tapped || pose == 5; });
    ASSERT_EQ(dongle.command("pose 0 doubleTap"), "OK pose");
    ASSERT_TRUE(eventually([&] { return tapped; }, kWait));
    // The slot writes to a local that is destroyed before the hub, so the connection must not
    // outlive this step.
    QObject::disconnect(taps);
    sendKeyPress(keyboard, 1, 3, 0);
    ASSERT_TRUE(eventually([&] { return other.count("a") == 1; }, kWait));
    EXPECT_EQ(other.count("Right"), 0);
    // Still the one press from the first double tap: the program now in the background got nothing
    // either.
    EXPECT_EQ(pdfpc.count("Right"), 1);

    client.deleteProperty(client.root(), "_NET_ACTIVE_WINDOW");
    client.sync();
    ActiveOrvs::instance().clear();
}

} // namespace
