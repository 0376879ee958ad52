// The live mapper on the whole road: the simulated dongle's armband, the
// real transport and hub (locking policy none), QHub, the control-agent
// manager with the mapper as its built-in agent, the generated connector in
// the script host, XTest, and a probe window on the X display.

#include "bridge/agents/ControlAgentManager.h"
#include "bridge/control/ActiveOrvs.h"
#include "bridge/control/VavEventDistributor.h"
#include "tests/bridge/support/ActiveOrvsKeeper.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "apps/mapper/KeyboardMapperApp.h"
#include "tests/bridge/X11TestDisplay.h"
#include "tests/bridge/agents/AgentDoubles.h"
#include "tests/bridge/agents/TestDirectories.h"
#include "tests/bridge/support/QtTestApp.h"
#include "tests/tools/support/SimulatedDongle.h"
#include "tests/tools/support/SimulatedDongleHub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QSettings>

#include <chrono>
#include <cstdlib>

#include <unistd.h>

using bridgetest::eventually;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

namespace {

constexpr auto kWait = std::chrono::milliseconds(60s);

TEST(MapperRoad, DoubleTapUnlocksThenAFistTypesTheBoundKeyInTheForegroundWindow)
{
    X11TestDisplay client;
    ASSERT_TRUE(client.isOpen());
    agenttest::prepareTestDirectories();
    QSettings().clear();

    // A timed unlock that outlasts a slow run.
    vavtest::SimulatedDongle dongle({"--armbands", "1", "--fault", "unlock-ms=600000"});

    ActiveOrvs orvs;
    QHub hub;
    bridgetest::ActiveOrvsKeeper handler(orvs);
    handler.connectTo(hub);

    const XWindow probe = client.createWindow(0, 0, 320, 240, true, true);
    client.setCardinal(probe, "_NET_WM_PID", static_cast<unsigned long>(::getpid()));
    client.setUtf8Property(probe, "_NET_WM_NAME", "Probe");
    client.setWindows(client.root(), "_NET_ACTIVE_WINDOW", {probe});
    client.sync();

    KeyboardMapperCollaborators collaborators;
    collaborators.orvs = &orvs;
    KeyboardMapperApp mapper(collaborators, nullptr, {});
    mapper.setUserEnabled(true);
    // The stored model's double tap unlocks; a fist types "a".
    mapper.model().addBinding(1, "on", scripting::KeyPress(1, 0, 3));

    agenttest::FakeLoader loader;
    agenttest::ScriptedPrompts prompts;
    VavEventDistributor distributor;
    ControlAgentManager::Services services;
    services.loader = &loader;
    services.prompts = &prompts;
    services.foregroundPollMs = 50;
    services.distributor = &distributor;
    ControlAgentManager manager(services, {&mapper});
    ASSERT_TRUE(eventually([&] { return mapper.isActive(); }, kWait)) << "the mapper was not chosen";

    ASSERT_TRUE(vavtest::reachDongle(dongle, hub, kWait, [&] { hub.setLockingPolicy(0); }));
    ASSERT_TRUE(vavtest::attachArmband(hub, [&] { return orvs.preferredVav(); }, kWait));
    ASSERT_TRUE(dongle.waitForLine("MODE 0", kWait).has_value());

    // Locked: the fist does nothing yet; the double tap unlocks for a while.
    ASSERT_EQ(dongle.command("pose 0 fist"), "OK pose");
    ASSERT_EQ(dongle.command("pose 0 rest"), "OK pose");
    ASSERT_EQ(dongle.command("pose 0 doubleTap"), "OK pose");
    // The hub's events reach the mapper through the event loop: keep it
    // turning while waiting for the armband's answer.
    ASSERT_TRUE(eventually([&] { return dongle.waitForLine("LOCK 0 unlocked-timed", 1ms).has_value(); }, kWait))
        << [&] {
        std::string all;
        for (const std::string& line : dongle.lines())
            all += line + "\n";
        return all;
    }();
    ASSERT_TRUE(eventually([&] { return orvs.preferredVav()->isUnlocked(); }, kWait));
    EXPECT_TRUE(client.waitForEvents(1, 1ms).empty()) << "a key came while locked";

    ASSERT_EQ(dongle.command("pose 0 fist"), "OK pose");
    std::vector<std::string> keys;
    ASSERT_TRUE(eventually(
        [&] {
            for (const std::string& event : client.waitForEvents(2, 1ms))
                keys.push_back(event);
            return keys.size() >= 2;
        },
        kWait));
    EXPECT_THAT(keys, ElementsAre("press a", "release a"));

    client.deleteProperty(client.root(), "_NET_ACTIVE_WINDOW");
    ::unsetenv("VAV_CONNECT_DONGLE_PORT");
}

} // namespace
