// The road of one pose, end to end: the simulated dongle's armband makes a
// pose; the real transport, hub library, QHub and control-agent manager carry
// it to the connector installed from a file and chosen for the foreground
// window (read from the X display); the connector presses keys through the
// XTest injection, and they arrive at the probe window on the X display.

#include "bridge/agents/ControlAgentManager.h"
#include "bridge/control/ActiveOrvs.h"
#include "bridge/control/VavEventDistributor.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "scripting/ControlSchemeLoader.h"
#include "tests/bridge/X11TestDisplay.h"
#include "tests/bridge/agents/AgentDoubles.h"
#include "tests/bridge/agents/TestDirectories.h"
#include "tests/bridge/support/ActiveOrvsKeeper.h"
#include "tests/bridge/support/QtTestApp.h"
#include "tests/scripting/SchemeDoubles.h"
#include "tests/tools/support/SimulatedDongle.h"
#include "tests/tools/support/SimulatedDongleHub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

using bridgetest::eventually;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

namespace {

// Generous for sanitizer builds on a loaded machine; only a failing test
// waits this long.
constexpr auto kWait = std::chrono::milliseconds(60s);

QString connectorPath(const char* name)
{
    return QStringLiteral(VAV_TEST_CONNECTORS "/") + QLatin1String(name);
}

QString thisProgram()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget().section('/', -1);
}

// Waits for the simulator's line while the event loop runs (the armband's
// events reach the connector through it).
bool reported(vavtest::SimulatedDongle& dongle, const std::string& prefix)
{
    return eventually([&] { return dongle.waitForLine(prefix, 1ms).has_value(); }, kWait);
}

// Collects the events of the probe until `count` arrived.
std::vector<std::string> keysAt(X11TestDisplay& client, std::size_t count)
{
    std::vector<std::string> keys;
    eventually(
        [&] {
            for (const std::string& event : client.waitForEvents(count - keys.size(), 1ms))
                keys.push_back(event);
            return keys.size() >= count;
        },
        kWait);
    return keys;
}

TEST(RoadOfOnePoseTest, PosesFromTheArmbandPressKeysInTheForegroundWindow)
{
    X11TestDisplay client;
    ASSERT_TRUE(client.isOpen());
    agenttest::prepareTestDirectories();
    QSettings().clear();

    vavtest::SimulatedDongle dongle({"--armbands", "1", "--fault", "unlock-ms=600000"});

    ActiveOrvs orvs;
    QHub hub;
    bridgetest::ActiveOrvsKeeper handler(orvs);
    handler.connectTo(hub);

    // The probe window is this program's, and in front: the test itself
    // stands in for the window manager (bare Xvfb has none).
    const XWindow probeWindow = client.createWindow(0, 0, 320, 240, true, true);
    client.setCardinal(probeWindow, "_NET_WM_PID", static_cast<unsigned long>(::getpid()));
    client.setUtf8Property(probeWindow, "_NET_WM_NAME", "Probe");
    const XWindow otherWindow = client.createWindow(400, 0, 100, 100, true);
    client.setCardinal(otherWindow, "_NET_WM_PID", static_cast<unsigned long>(::getpid()));
    client.setUtf8Property(otherWindow, "_NET_WM_NAME", "Other");
    client.setWindows(client.root(), "_NET_ACTIVE_WINDOW", {probeWindow});
    client.sync();

    scriptingtest::RecordingConsole console;
    ControlSchemeLoader::Services schemeServices;
    schemeServices.console = &console;
    schemeServices.orvs = &orvs;
    ControlSchemeLoader loader(schemeServices);
    agenttest::ScriptedPrompts prompts;
    VavEventDistributor distributor;
    ControlAgentManager::Services services;
    services.loader = &loader;
    services.prompts = &prompts;
    services.foregroundPollMs = 50; // the X11 probe
    services.distributor = &distributor;
    ControlAgentManager manager(services, {});
    ASSERT_EQ(manager.installConnector(connectorPath("road.vav"), -1), ControlAgentManager::LoadResult::Loaded);
    ASSERT_TRUE(eventually([&] { return manager.activeAgent() && manager.activeAgent()->isActive(); }, kWait))
        << "the connector was not chosen";
    IVavControlAgent* connector = manager.activeAgent();
    EXPECT_EQ(connector->identifier(), "org.example.road");

    // As the application does after every reset: the connectors filter poses
    // by their own locking policy.
    ASSERT_TRUE(vavtest::reachDongle(dongle, hub, kWait, [&] { hub.setLockingPolicy(0); }));
    ASSERT_TRUE(vavtest::attachArmband(hub, [&] { return connector->vav(); }, kWait));
    ASSERT_TRUE(dongle.waitForLine("MODE 0", kWait).has_value());

    // Locked: the connector keeps the armband's lock. A fist types nothing;
    // the unlock pose unlocks the armband for a while.
    ASSERT_EQ(dongle.command("pose 0 fist"), "OK pose");
    ASSERT_EQ(dongle.command("pose 0 fingersSpread"), "OK pose");
    ASSERT_TRUE(reported(dongle, "LOCK 0 unlocked-timed"));
    ASSERT_TRUE(eventually([&] { return connector->vav()->isUnlocked(); }, kWait));
    EXPECT_TRUE(client.waitForEvents(1, 1ms).empty()) << "a key arrived while the armband was locked";

    ASSERT_EQ(dongle.command("pose 0 fist"), "OK pose");
    EXPECT_THAT(keysAt(client, 4), ElementsAre("press Shift_L", "press a", "release a", "release Shift_L"));

    // A key the connector holds down comes up when the window in front
    // changes, and the connector locks the armband as it stops.
    ASSERT_EQ(dongle.command("pose 0 waveIn"), "OK pose");
    EXPECT_THAT(keysAt(client, 1), ElementsAre("press b"));
    client.setWindows(client.root(), "_NET_ACTIVE_WINDOW", {otherWindow});
    client.sync();
    EXPECT_THAT(keysAt(client, 1), ElementsAre("release b"));
    EXPECT_TRUE(reported(dongle, "LOCK 0 locked"));
    EXPECT_FALSE(connector->isActive());
    EXPECT_TRUE(console.lines.empty()) << console.lines.front();

    client.deleteProperty(client.root(), "_NET_ACTIVE_WINDOW");
    ::unsetenv("VAV_CONNECT_DONGLE_PORT");
}

// Which window is in front decides the connector: two windows of two programs
// (this one and the simulated dongle), switched as a window manager would.
TEST(RoadOfOnePoseTest, SwitchingTheActiveWindowSwitchesTheConnector)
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
    const QString simulator = QFileInfo(QString::fromUtf8(vavtest::SimulatedDongle::programPath())).fileName();

    // One connector per program, each naming its program's executable.
    QTemporaryDir dir;
    const auto writeConnector = [&](const QString& id, const QString& app) {
        const QString path = dir.filePath(id + ".vav");
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("scriptId = 'org.example.%1'\n"
                                  "function onForegroundWindowChange(app, title) return app == '%2' end\n")
                       .arg(id, app)
                       .toUtf8());
        return path;
    };
    scriptingtest::RecordingConsole console;
    ActiveOrvs orvs;
    ControlSchemeLoader::Services schemeServices;
    schemeServices.console = &console;
    schemeServices.orvs = &orvs;
    ControlSchemeLoader loader(schemeServices);
    agenttest::ScriptedPrompts prompts;
    VavEventDistributor distributor;
    ControlAgentManager::Services services;
    services.loader = &loader;
    services.prompts = &prompts;
    services.foregroundPollMs = 50; // the X11 probe
    services.distributor = &distributor;
    ControlAgentManager manager(services, {});
    ASSERT_EQ(manager.installConnector(writeConnector("mine", thisProgram()), -1),
              ControlAgentManager::LoadResult::Loaded);
    ASSERT_EQ(manager.installConnector(writeConnector("theirs", simulator), -1),
              ControlAgentManager::LoadResult::Loaded);
    const auto activeId = [&] {
        IVavControlAgent* agent = manager.activeAgent();
        return agent && agent->isActive() ? agent->identifier() : QString();
    };

    for (int round = 0; round < 2; ++round) {
        client.setWindows(client.root(), "_NET_ACTIVE_WINDOW", {theirs});
        client.sync();
        ASSERT_TRUE(eventually([&] { return activeId() == "org.example.theirs"; }, kWait)) << round;
        client.setWindows(client.root(), "_NET_ACTIVE_WINDOW", {mine});
        client.sync();
        ASSERT_TRUE(eventually([&] { return activeId() == "org.example.mine"; }, kWait)) << round;
    }
    client.deleteProperty(client.root(), "_NET_ACTIVE_WINDOW");
    client.sync();
    EXPECT_TRUE(eventually([&] { return activeId().isEmpty(); }, kWait));
    EXPECT_TRUE(console.lines.empty());
}

} // namespace
