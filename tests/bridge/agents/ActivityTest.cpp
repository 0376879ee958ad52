// Whether the armband is in use (ActiveTracker).

#include "bridge/agents/ActiveTracker.h"
#include "bridge/agents/ControlAgentManager.h"
#include "bridge/control/VavEventDistributor.h"
#include "bridge/hub/QHub.h"
#include "bridge/platform/QForegroundWindowInfo.h"
#include "hub/vav/DeviceListener.h"
#include "tests/bridge/agents/AgentDoubles.h"
#include "tests/bridge/agents/FakeServerHooks.h"
#include "tests/bridge/agents/TestDirectories.h"
#include "tests/bridge/support/FakeHubBackend.h"
#include "tests/bridge/support/QtTestApp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QSettings>
#include <QSignalSpy>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using agenttest::FakeAgent;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

const vav::FirmwareVersion kFirmware{1, 5, 1, 0};

// The tracker gets three inputs, each driven by a fake: the hub's connected armbands from script,
// the manager's agent from probe, and the client count from server. Every activeChanged lands in
// changes, so a test can check the announcements as well as the final answer. script is declared
// before hub because hub is built from its factory.
class ActiveTrackerTest : public ::testing::Test {
protected:
    ActiveTrackerTest()
    {
        agenttest::prepareTestDirectories();
        QSettings().clear();
        presenter.script_ = false;
        ControlAgentManager::Services services;
        services.loader = &loader;
        services.prompts = &prompts;
        services.foregroundProbe = &probe;
        // One hour in milliseconds, so the timer does not fire during a test and foreground
        // changes come from front() alone.
        services.foregroundPollMs = 3600 * 1000;
        services.distributor = &distributor;
        manager = std::make_unique<ControlAgentManager>(services, std::vector<IVavControlAgent*>{&presenter});
        EXPECT_TRUE(hub.reset());
        tracker = std::make_unique<ActiveTracker>(hub, *manager, server);
        // The tracker is also the context object: the lambda runs in the tracker's thread, so
        // changes needs no lock, and the connection ends with the tracker.
        QObject::connect(tracker.get(), &ActiveTracker::activeChanged, tracker.get(),
                         [this](bool active) { changes.push_back(active); });
    }

    ~ActiveTrackerTest() override
    {
        // Destroyed by hand, while server still exists, so that the next line can check what its
        // destructor did. After a test that has already reset it, this does nothing.
        tracker.reset();
        EXPECT_FALSE(server.activity()) << "the activity handler must be withdrawn";
    }

    void front(const char* app)
    {
        probe.app = app;
        manager->windowInfo().poll();
    }

    // The script runs the callbacks later, so the lambda captures by value and the helper waits
    // for the hub's count. A failed ASSERT leaves this helper but not the test that called it.
    void connectArmband(bool on)
    {
        vav::Vav* band = bridgetest::FakeHubScript::vav(0);
        const int want = on ? 1 : 0;
        script.queue([band, on](vav::DeviceListener& d, vav_direct::DirectListener&) {
            if (on) {
                d.onPair(band, 1, kFirmware);
                d.onConnect(band, 2, kFirmware);
            } else {
                d.onDisconnect(band, 3);
            }
        });
        ASSERT_TRUE(bridgetest::eventually([&] { return hub.connectedCount() == want; }));
    }

    // What the server's I/O thread does when a client comes or goes.
    void clientsFromTheServerThread(std::uint32_t count)
    {
        server.clients = count;
        // The join proves that the report was made, not that the tracker has handled it: callers
        // must let the event loop run before they look.
        std::thread([this] { server.activity()(); }).join();
    }

    FakeAgent presenter{"P", {"impress"}};
    agenttest::FakeLoader loader;
    agenttest::ScriptedPrompts prompts;
    agenttest::FakeForegroundProbe probe;
    VavEventDistributor distributor;
    std::unique_ptr<ControlAgentManager> manager;
    bridgetest::FakeHubScript script;
    QHub hub{script.factory()};
    agenttest::FakeServerHooks server;
    std::unique_ptr<ActiveTracker> tracker;
    std::vector<bool> changes;
};

TEST_F(ActiveTrackerTest, InUseOnlyWithAConnectedArmbandAndAConsumer)
{
    // No armband: not in use, whatever consumes.
    front("impress");
    clientsFromTheServerThread(1);
    QCoreApplication::processEvents(); // the report was posted before the thread ended
    tracker->recompute();
    EXPECT_FALSE(tracker->isActive());

    // An armband and an active agent: in use, without asking the server.
    server.clients = 0;
    // With clients at 0, only the agent can make the tracker active, and an unchanged query count
    // shows that the agent alone settled it.
    const int queries = server.countQueries;
    connectArmband(true);
    ASSERT_TRUE(bridgetest::eventually([&] { return !changes.empty(); }));
    EXPECT_TRUE(tracker->isActive());
    EXPECT_EQ(server.countQueries, queries);

    // The agent stops and no client is there.
    front("desk");
    EXPECT_FALSE(tracker->isActive());

    // A client attaches (reported on the server's thread).
    clientsFromTheServerThread(1);
    ASSERT_TRUE(bridgetest::eventually([&] { return tracker->isActive(); }));
    // Reports with the same outcome announce nothing.
    clientsFromTheServerThread(2);
    front("impress");
    tracker->recompute();

    // The armband goes.
    connectArmband(false);
    EXPECT_THAT(changes, ElementsAre(true, false, true, false));
}

// No application is brought to the front, so the answer rests on the client count. Had the 0 been
// read, the tracker would have turned inactive; the failed query must leave true standing and
// announce nothing.
TEST_F(ActiveTrackerTest, AFailingClientCountKeepsThePreviousAnswer)
{
    connectArmband(true);
    clientsFromTheServerThread(1);
    ASSERT_TRUE(bridgetest::eventually([&] { return tracker->isActive(); }));
    server.countFails = true;
    server.clients = 0;
    EXPECT_NO_THROW(tracker->recompute());
    EXPECT_TRUE(tracker->isActive());
    EXPECT_THAT(changes, ElementsAre(true));
}

TEST_F(ActiveTrackerTest, AReportAfterTheTrackerWentIsDropped)
{
    // Copied first, because the tracker withdraws the handler when it goes. The copy stands for a
    // server thread that had already picked the handler up, and processEvents would deliver
    // anything it posted.
    auto late = server.activity();
    tracker.reset();
    std::thread([&] { late(); }).join();
    QCoreApplication::processEvents();
    EXPECT_TRUE(changes.empty());
}

} // namespace
