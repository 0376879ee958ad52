// The bridge over the real hub library and dongle transport, on the
// simulated dongle's pseudo-terminal: an armband pairs, connects and streams,
// its pose reaches the QVav on the main thread, and a QVav command reaches the
// armband.

#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "common/Handoffs.h"
#include "tests/bridge/support/ActiveOrvsKeeper.h"
#include "tests/bridge/support/QtTestApp.h"
#include "tests/tools/support/SimulatedDongle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QPointer>
#include <QThread>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

using bridgetest::eventually;
using vavtest::SimulatedDongle;
using namespace std::chrono_literals;

namespace {

// Generous for sanitizer builds on a loaded machine; only a failing test
// waits this long.
constexpr auto kWait = std::chrono::milliseconds(60s);

TEST(QHubDongleSimTest, ArmbandPairsConnectsStreamsAndItsPoseReachesTheQVav)
{
    bridgetest::qtTestApp();
    SimulatedDongle dongle({"--armbands", "1", "--fault", "unlock-ms=600000"});
    ::unsetenv("VAV_CONNECT_MOCK_HOST");
    ::setenv("VAV_CONNECT_DONGLE_PORT", dongle.port().c_str(), 1);

    ActiveOrvs orvs;
    QHub hub;
    bridgetest::ActiveOrvsKeeper handler(orvs);
    handler.connectTo(hub);

    bool offMain = false;
    QThread* mainThread = bridgetest::qtTestApp().thread();
    QPointer<QVav> vav;
    std::vector<uint> poses;
    int orientations = 0;
    bool unlocked = false;
    QObject::connect(&hub, &QHub::attached, &hub, [&](QVav& attached) {
        vav = &attached;
        QObject::connect(vav, &QVav::poseChanged, &hub, [&](uint64_t, uint pose) {
            offMain |= QThread::currentThread() != mainThread;
            poses.push_back(pose);
        });
        QObject::connect(vav, &QVav::orientationReceived, &hub, [&](uint64_t, QQuaternion q) {
            offMain |= QThread::currentThread() != mainThread;
            if (!q.isNull())
                ++orientations;
        });
        QObject::connect(vav, &QVav::unlocked, &hub, [&](uint64_t) { unlocked = true; });
    });

    ASSERT_TRUE(hub.reset());
    ASSERT_TRUE(eventually([&] { return hub.isHostConnected(); }, kWait)) << "the hub never reached the dongle";
    hub.attachToAny();
    EXPECT_TRUE(hub.isAttaching());

    ASSERT_TRUE(eventually([&] { return vav && vav->isConnected(); }, kWait)) << "no armband connected";
    EXPECT_FALSE(hub.isAttaching());
    EXPECT_EQ(vav->macAddress(), dongle.armbandAddress(0));
    EXPECT_EQ(vav->getName().toStdString(), "Simulated Vav 0");
    EXPECT_EQ(orvs.preferredVav(), vav.data()) << "the register follows the hub";
    EXPECT_EQ(hub.connectedCount(), 1);

    ASSERT_TRUE(eventually([&] { return orientations >= 5; }, kWait)) << "IMU data streams by default";

    ASSERT_EQ(dongle.command("sync 0 right"), "OK sync");
    ASSERT_TRUE(eventually([&] { return vav->armSynced(); }, kWait));
    EXPECT_EQ(vav->arm(), static_cast<uint>(vav::Arm::Right));

    // The armband starts locked: the unlock pose unlocks, then a fist passes.
    ASSERT_EQ(dongle.command("pose 0 fingersSpread"), "OK pose");
    ASSERT_TRUE(eventually([&] { return unlocked; }, kWait));
    ASSERT_EQ(dongle.command("pose 0 fist"), "OK pose");
    ASSERT_TRUE(eventually(
        [&] { return !poses.empty() && poses.back() == static_cast<uint>(vav::Pose::Fist); }, kWait));
    EXPECT_EQ(vav->poseType(), static_cast<uint>(vav::Pose::Fist));
    EXPECT_FALSE(offMain) << "a QVav signal came off the main thread";

    // And back: a QVav command reaches the armband byte for byte.
    vav->lock();
    EXPECT_TRUE(dongle.waitForLine("COMMAND 0 0a 01 00", kWait).has_value());

    ::unsetenv("VAV_CONNECT_DONGLE_PORT");
}

// On its way from the transport's reader to the main thread a notification
// crosses one thread: the reader hands it to the hub itself, which gives the
// record to the listeners there, and they post it to the main thread. (A
// worker between the reader and the listeners cost a second, and a pump
// thread before that a third.)
TEST(QHubDongleSimTest, ANotificationCrossesOneThreadToTheMainThread)
{
    bridgetest::qtTestApp();
    SimulatedDongle dongle({"--armbands", "1"});
    ::unsetenv("VAV_CONNECT_MOCK_HOST");
    ::setenv("VAV_CONNECT_DONGLE_PORT", dongle.port().c_str(), 1);

    QHub hub;
    int orientations = 0;
    QObject::connect(&hub, &QHub::attached, &hub, [&](QVav& attached) {
        QObject::connect(&attached, &QVav::orientationReceived, &hub, [&](uint64_t, QQuaternion) { ++orientations; });
    });
    ASSERT_TRUE(hub.reset());
    ASSERT_TRUE(eventually([&] { return hub.isHostConnected(); }, kWait)) << "the hub never reached the dongle";
    hub.attachToAny();
    ASSERT_TRUE(eventually([&] { return orientations > 0; }, kWait)) << "no IMU data";

    const int before = orientations;
    const std::uint64_t crossingsBefore = handoffs::count();
    ASSERT_TRUE(eventually([&] { return orientations >= before + 50; }, kWait));
    // Each orientation is one IMU notification; the odd battery or RSSI
    // answer comes on top.
    const double perNotification =
        double(handoffs::count() - crossingsBefore) / double(orientations - before);
    EXPECT_LE(perNotification, 1.2);

    ::unsetenv("VAV_CONNECT_DONGLE_PORT");
}

} // namespace
