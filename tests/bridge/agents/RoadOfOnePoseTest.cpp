// The road of one pose, end to end: the simulated dongle's armband makes a
// fist; the real transport, hub library, QHub and control-agent manager carry
// it to the agent chosen for the foreground application (read from the X
// display), which presses a key through the XTest injection; the key arrives
// at the probe window on the X display.

#include "bridge/agents/ControlAgentManager.h"
#include "bridge/control/ActiveOrvs.h"
#include "bridge/control/VavEventDistributor.h"
#include "bridge/control/VavEventHandler.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "bridge/platform/KeyInjection.h"
#include "bridge/platform/QForegroundWindowInfo.h"
#include "hub/vav/Enums.h"
#include "tests/bridge/X11TestDisplay.h"
#include "tests/bridge/agents/AgentDoubles.h"
#include "tests/bridge/agents/TestDirectories.h"
#include "tests/bridge/support/QtTestApp.h"
#include "tests/tools/support/SimulatedDongle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QSettings>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

using agenttest::FakeAgent;
using bridgetest::eventually;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

namespace {

// Generous for sanitizer builds on a loaded machine; only a failing test
// waits this long.
constexpr auto kWait = std::chrono::milliseconds(60s);

TEST(RoadOfOnePoseTest, AFistFromTheArmbandPressesAKeyInTheForegroundWindow)
{
    X11TestDisplay client;
    ASSERT_TRUE(client.isOpen());
    agenttest::prepareTestDirectories();
    QSettings().clear();

    vavtest::SimulatedDongle dongle({"--armbands", "1", "--fault", "unlock-ms=600000"});
    ::unsetenv("VAV_CONNECT_MOCK_HOST");
    ::setenv("VAV_CONNECT_DONGLE_PORT", dongle.port().c_str(), 1);

    ActiveOrvs orvs;
    QHub hub;
    VavEventHandler handler(orvs);
    handler.connectTo(hub);

    // The probe window is this program's, and in front: the test itself
    // stands in for the window manager (bare Xvfb has none).
    const XWindow probeWindow = client.createWindow(0, 0, 320, 240, true, true);
    client.setCardinal(probeWindow, "_NET_WM_PID", static_cast<unsigned long>(::getpid()));
    client.setUtf8Property(probeWindow, "_NET_WM_NAME", "Probe");
    client.setWindows(client.root(), "_NET_ACTIVE_WINDOW", {probeWindow});
    client.sync();
    const QString thisProgram = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section('/', -1);

    // The agent for the probe's application: a fist is the key "a".
    FakeAgent agent("KeyAgent", {thisProgram + ":Probe"});
    agent.script_ = false;
    std::vector<unsigned> posesSeen;
    agent.onPose = [&](unsigned pose) {
        posesSeen.push_back(pose);
        if (pose == static_cast<unsigned>(vav::Pose::Fist))
            sendKeyPress(1, 3, 0);
    };
    QObject::connect(&orvs, &ActiveOrvs::preferredVavChanged, &agent, &FakeAgent::setVav);

    agenttest::FakeLoader loader;
    agenttest::ScriptedPrompts prompts;
    VavEventDistributor distributor;
    ControlAgentManager::Services services;
    services.loader = &loader;
    services.prompts = &prompts;
    services.foregroundPollMs = 50; // the X11 probe
    services.distributor = &distributor;
    ControlAgentManager manager(services, {&agent});

    ASSERT_TRUE(eventually([&] { return agent.isActive(); }, kWait)) << "the agent was not chosen";

    ASSERT_TRUE(hub.reset());
    ASSERT_TRUE(eventually([&] { return hub.isHostConnected(); }, kWait)) << "the hub never reached the dongle";
    hub.attachToAny();
    ASSERT_TRUE(eventually([&] { return agent.vav() && agent.vav()->isConnected(); }, kWait))
        << "no armband connected";

    // The armband takes poses once the hub has set its modes (a pose before
    // that is not notified). It starts locked: the unlock pose, then the fist.
    ASSERT_TRUE(dongle.waitForLine("MODE 0", kWait).has_value());
    ASSERT_EQ(dongle.command("pose 0 fingersSpread"), "OK pose");
    ASSERT_TRUE(eventually([&] { return agent.vav()->isUnlocked(); }, kWait));
    ASSERT_EQ(dongle.command("pose 0 fist"), "OK pose");

    std::vector<std::string> keys;
    ASSERT_TRUE(eventually(
        [&] {
            for (const std::string& event : client.waitForEvents(2, 1ms))
                keys.push_back(event);
            return keys.size() >= 2;
        },
        kWait))
        << "poses seen by the agent: " << posesSeen.size();
    EXPECT_THAT(keys, ElementsAre("press a", "release a"));

    client.deleteProperty(client.root(), "_NET_ACTIVE_WINDOW");

    ::unsetenv("VAV_CONNECT_DONGLE_PORT");
}

// Which window is in front decides the agent: two windows of two programs
// (this one and the simulated dongle), switched as a window manager would.
TEST(RoadOfOnePoseTest, SwitchingTheActiveWindowSwitchesTheAgent)
{
    X11TestDisplay client;
    ASSERT_TRUE(client.isOpen());
    agenttest::prepareTestDirectories();
    QSettings().clear();
    vavtest::SimulatedDongle otherProgram({"--armbands", "1"});

    const XWindow mine = client.createWindow(0, 0, 200, 200, true);
    client.setCardinal(mine, "_NET_WM_PID", static_cast<unsigned long>(::getpid()));
    client.setUtf8Property(mine, "_NET_WM_NAME", "Mine");
    const XWindow theirs = client.createWindow(300, 0, 200, 200, true);
    client.setCardinal(theirs, "_NET_WM_PID", static_cast<unsigned long>(otherProgram.pid()));
    client.setUtf8Property(theirs, "_NET_WM_NAME", "Theirs");
    const QString thisProgram = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section('/', -1);
    const QString simulator = QFileInfo(QString::fromUtf8(vavtest::SimulatedDongle::programPath())).fileName();

    FakeAgent forMine("ForMine", {thisProgram});
    FakeAgent forTheirs("ForTheirs", {simulator});
    forMine.script_ = forTheirs.script_ = false;
    agenttest::FakeLoader loader;
    agenttest::ScriptedPrompts prompts;
    VavEventDistributor distributor;
    ControlAgentManager::Services services;
    services.loader = &loader;
    services.prompts = &prompts;
    services.foregroundPollMs = 50; // the X11 probe
    services.distributor = &distributor;
    ControlAgentManager manager(services, {&forMine, &forTheirs});

    for (int round = 0; round < 2; ++round) {
        client.setWindows(client.root(), "_NET_ACTIVE_WINDOW", {theirs});
        client.sync();
        ASSERT_TRUE(eventually([&] { return forTheirs.isActive() && !forMine.isActive(); }, kWait)) << round;
        client.setWindows(client.root(), "_NET_ACTIVE_WINDOW", {mine});
        client.sync();
        ASSERT_TRUE(eventually([&] { return forMine.isActive() && !forTheirs.isActive(); }, kWait)) << round;
    }
    client.deleteProperty(client.root(), "_NET_ACTIVE_WINDOW");
    client.sync();
    EXPECT_TRUE(eventually([&] { return !forMine.isActive() && !forTheirs.isActive(); }, kWait));
}

} // namespace
