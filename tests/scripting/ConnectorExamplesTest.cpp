// The example connectors of docs/examples, as a reader of the connector
// guide would use them: installed through the agent manager's real loader,
// chosen for a window of the program each names (a stand-in process under
// that executable name), and driven by the simulated dongle's armband; their
// keys arrive at the probe window through XTest. The guide's examples cannot
// drift from what the program does with them.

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
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

using bridgetest::eventually;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

namespace {

// Generous for sanitizer builds on a loaded machine; only a failing test
// waits this long.
constexpr auto kWait = std::chrono::milliseconds(60s);

QString example(const char* name)
{
    return QStringLiteral(VAV_SOURCE_DIR "/docs/examples/") + QLatin1String(name);
}

bool reported(vavtest::SimulatedDongle& dongle, const std::string& prefix)
{
    return eventually([&] { return dongle.waitForLine(prefix, 1ms).has_value(); }, kWait);
}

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

// A process whose executable is named `name`, as the foreground tracker
// reads it, for a window to belong to.
class StandIn {
public:
    explicit StandIn(const QString& name)
    {
        const QString path = dir_.filePath(name);
        QFile::copy(QStringLiteral("/bin/sleep"), path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        process_.start(path, {QStringLiteral("600")});
        process_.waitForStarted();
    }
    ~StandIn()
    {
        process_.kill();
        process_.waitForFinished();
    }
    unsigned long pid() const { return static_cast<unsigned long>(process_.processId()); }

private:
    QTemporaryDir dir_;
    QProcess process_;
};

TEST(ConnectorExamplesTest, EachExampleDoesWhatItsCommentSays)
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

    // One window per program, each of its stand-in; the test stands in for
    // the window manager and says which is in front.
    std::map<std::string, std::unique_ptr<StandIn>> programs;
    std::map<std::string, XWindow> windows;
    for (const char* program : {"evince", "gedit", "vlc", "other"}) {
        programs[program] = std::make_unique<StandIn>(QString::fromLatin1(program));
        const XWindow window = client.createWindow(0, 0, 320, 240, true, true);
        client.setCardinal(window, "_NET_WM_PID", programs[program]->pid());
        client.setUtf8Property(window, "_NET_WM_NAME", program);
        windows[program] = window;
    }
    const auto bringToFront = [&](const char* program) {
        client.setWindows(client.root(), "_NET_ACTIVE_WINDOW", {windows[program]});
        client.sync();
    };
    bringToFront("other");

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
    services.foregroundPollMs = 50;
    services.distributor = &distributor;
    ControlAgentManager manager(services, {});
    for (const char* file : {"slides.vav", "editor.vav", "volume.vav"})
        ASSERT_EQ(manager.installConnector(example(file), -1), ControlAgentManager::LoadResult::Loaded) << file;
    ASSERT_TRUE(vavtest::reachDongle(dongle, hub, kWait, [&] { hub.setLockingPolicy(0); }));
    ASSERT_TRUE(vavtest::attachArmband(hub, [&] { return orvs.preferredVav(); }, kWait));
    ASSERT_TRUE(dongle.waitForLine("MODE 0", kWait).has_value());

    const auto chosen = [&](const char* id) {
        return eventually(
            [&] {
                return manager.activeAgent() && manager.activeAgent()->isActive()
                    && manager.activeAgent()->identifier() == id;
            },
            kWait);
    };
    const auto pose = [&](const char* name) { ASSERT_EQ(dongle.command(std::string("pose 0 ") + name), "OK pose"); };

    {
        SCOPED_TRACE("slides.vav");
        bringToFront("evince");
        ASSERT_TRUE(chosen("org.example.slides"));
        // Locked: a wave does nothing until the unlock pose; the connector
        // then holds the unlock.
        pose("waveOut");
        pose("fingersSpread");
        ASSERT_TRUE(reported(dongle, "LOCK 0 unlocked-timed"));
        ASSERT_TRUE(reported(dongle, "LOCK 0 unlocked-hold"));
        // Held once: the hold's own unlock asks for no further one.
        eventually([] { return false; }, 500ms);
        EXPECT_FALSE(dongle.waitForLine("LOCK 0 unlocked-hold", 1ms));
        EXPECT_TRUE(client.waitForEvents(1, 1ms).empty()) << "a key arrived while the armband was locked";
        pose("waveOut");
        EXPECT_THAT(keysAt(client, 2), ElementsAre("press Right", "release Right"));
        pose("waveIn");
        EXPECT_THAT(keysAt(client, 2), ElementsAre("press Left", "release Left"));
        // A double tap locks it again: waves type nothing.
        pose("doubleTap");
        EXPECT_TRUE(reported(dongle, "LOCK 0 locked"));
        ASSERT_TRUE(eventually([&] { return !manager.activeAgent()->vav()->isUnlocked(); }, kWait));
        pose("waveOut");
        pose("rest");
        EXPECT_TRUE(client.waitForEvents(1, 500ms).empty()) << "a key arrived while the armband was locked";
    }
    {
        SCOPED_TRACE("editor.vav");
        bringToFront("gedit");
        ASSERT_TRUE(chosen("org.example.editor"));
        // No lock to undo: the first fist saves.
        pose("fist");
        EXPECT_THAT(keysAt(client, 4), ElementsAre("press Control_L", "press s", "release s", "release Control_L"));
        EXPECT_TRUE(reported(dongle, "COMMAND 0 03")) << "no vibration";
        pose("waveIn");
        EXPECT_THAT(keysAt(client, 1), ElementsAre("press BackSpace"));
        pose("rest");
        EXPECT_THAT(keysAt(client, 1), ElementsAre("release BackSpace"));
        EXPECT_THAT(console.lines, ::testing::Contains("editor connector on"));
    }
    {
        SCOPED_TRACE("volume.vav");
        bringToFront("vlc");
        ASSERT_TRUE(chosen("org.example.volume"));
        pose("fingersSpread");
        EXPECT_THAT(keysAt(client, 2), ElementsAre("press XF86AudioPlay", "release XF86AudioPlay"));
        ASSERT_EQ(dongle.command("orientation 0 0 0 0 0 0 0"), "OK orientation");
        pose("fist");
        ASSERT_EQ(dongle.command("orientation 0 0 0.6 0 0 0 0"), "OK orientation");
        EXPECT_THAT(keysAt(client, 2), ElementsAre("press XF86AudioRaiseVolume", "release XF86AudioRaiseVolume"));
        // Back where the fist began: the steps stop (those already sent are
        // passed over).
        ASSERT_EQ(dongle.command("orientation 0 0 0 0 0 0 0"), "OK orientation");
        client.waitForEvents(1000, 1s);
        ASSERT_EQ(dongle.command("orientation 0 0 -0.6 0 0 0 0"), "OK orientation");
        EXPECT_THAT(keysAt(client, 2), ElementsAre("press XF86AudioLowerVolume", "release XF86AudioLowerVolume"));
        ASSERT_EQ(dongle.command("orientation 0 0 0 0 0 0 0"), "OK orientation");
        pose("rest");
    }
    // Nothing but the editor's own lines reached the console: no error.
    EXPECT_THAT(console.lines, ElementsAre("editor connector on", "editor connector off"));

    bringToFront("other");
    EXPECT_TRUE(eventually([&] { return !manager.activeAgent() || !manager.activeAgent()->isActive(); }, kWait));
    client.deleteProperty(client.root(), "_NET_ACTIVE_WINDOW");
    ::unsetenv("VAV_CONNECT_DONGLE_PORT");
}

} // namespace
