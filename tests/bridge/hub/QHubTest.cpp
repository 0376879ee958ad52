// QHub over a scripted hub: listener calls made on the pump thread become
// QHub and QVav signals on the main thread, in order and intact; reset stops
// the pump before the hub goes and drops what the old hub had queued; the
// pairing state follows the calls and events.

#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "hub/vav/DeviceListener.h"
#include "hub/vav_direct/DirectListener.h"
#include "tests/bridge/support/FakeHubBackend.h"
#include "tests/bridge/support/QtTestApp.h"
#include "tests/support/Eventually.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using bridgetest::FakeHubScript;
using bridgetest::eventually;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Device = vav::DeviceListener;
using Direct = vav_direct::DirectListener;

const vav::FirmwareVersion kFirmware{1, 5, 111, 7};

class QHubTest : public ::testing::Test {
protected:
    QHubTest()
    {
        bridgetest::qtTestApp();
        hub = std::make_unique<QHub>(script.factory());
        QObject* h = hub.get();
        QObject::connect(hub.get(), &QHub::attachingChanged, h, [this] { note("attachingChanged"); });
        QObject::connect(hub.get(), &QHub::connectionChanged, h, [this] { note("connectionChanged"); });
        QObject::connect(hub.get(), &QHub::willReset, h, [this] { note("willReset"); });
        QObject::connect(hub.get(), &QHub::didReset, h, [this] { note("didReset"); });
        QObject::connect(hub.get(), &QHub::attached, h, [this](QVav& v) { note("attached " + mac(v)); });
        QObject::connect(hub.get(), &QHub::connected, h, [this](QVav& v) { note("connected " + mac(v)); });
        QObject::connect(hub.get(), &QHub::detached, h, [this](QVav& v) { note("detached " + mac(v)); });
        QObject::connect(hub.get(), &QHub::hostConnectionStateChanged, h,
                         [this](bool on) { note(on ? "host on" : "host off"); });
        QObject::connect(hub.get(), &QHub::firmwareVersionMismatched, h,
                         [this](uint64_t, QVav& v, vav::FirmwareVersion have, vav::FirmwareVersion need) {
                             note("mismatch " + mac(v) + " " + std::to_string(have.minor) + "<" +
                                  std::to_string(need.minor));
                         });
        QObject::connect(hub.get(), &QHub::poseDetected, h,
                         [this](QVav&, vav::Pose pose) { note("poseDetected " + std::to_string(int(pose))); });
        QObject::connect(hub.get(), &QHub::batteryLevelChanged, h,
                         [this](QVav& v) { note("battery " + std::to_string(v.batteryLevel())); });
        QObject::connect(hub.get(), &QHub::rssiReceived, h,
                         [this](QVav&, int8_t rssi) { note("rssi " + std::to_string(rssi)); });
    }

    ~QHubTest() override
    {
        hub.reset();
        EXPECT_FALSE(script.pumpOutlivedHub) << "a hub went while its pump still ran";
    }

    // Every entry notes whether it was made off the main thread.
    void note(const std::string& entry)
    {
        log.push_back(QThread::currentThread() == bridgetest::qtTestApp().thread() ? entry : entry + " OFF-MAIN");
    }

    static std::string mac(const QVav& v) { return std::to_string(v.macAddress() & 0xFF); }

    // Queues a delivery for the pump and waits until the main thread's log
    // holds `entries` entries.
    bool deliverAndWait(FakeHubScript::Delivery delivery, std::size_t entries)
    {
        script.queue(std::move(delivery));
        return eventually([&] { return log.size() >= entries; });
    }

    bool waitForPumpToDeliver(std::size_t count)
    {
        return vavtest::eventually([&] { return script.delivered() >= count; }, std::chrono::seconds(20));
    }

    void pairAndConnect(int index)
    {
        vav::Vav* v = FakeHubScript::vav(index);
        const std::size_t before = log.size();
        ASSERT_TRUE(deliverAndWait(
            [v](Device& d, Direct&) {
                d.onPair(v, 1, kFirmware);
                d.onConnect(v, 2, kFirmware);
            },
            before + 4));
    }

    FakeHubScript script;
    std::unique_ptr<QHub> hub;
    std::vector<std::string> log;
};

TEST_F(QHubTest, EventsFromThePumpArriveOnTheMainThreadInOrderAndIntact)
{
    ASSERT_TRUE(hub->reset());
    log.clear();
    vav::Vav* v = FakeHubScript::vav(1);

    QVav* q = nullptr;
    QObject::connect(hub.get(), &QHub::attached, [&](QVav& attached) {
        q = &attached;
        QObject::connect(q, &QVav::poseChanged, hub.get(), [this](uint64_t t, uint pose) {
            note("poseChanged " + std::to_string(t) + " " + std::to_string(pose));
        });
        QObject::connect(q, &QVav::orientationReceived, hub.get(), [this](uint64_t, QQuaternion o) {
            note("orientation " + std::to_string(o.scalar()) + " " + std::to_string(o.x()));
        });
        QObject::connect(q, &QVav::emgReceived, hub.get(), [this](uint64_t, QList<int8_t> emg) {
            std::string text = "emg";
            for (int8_t e : emg)
                text += " " + std::to_string(e);
            note(text);
        });
        QObject::connect(q, &QVav::featureVectorReceived, hub.get(),
                         [this](uint64_t, QList<int> fv, uint8_t artifact) {
                             note("fv " + std::to_string(fv.size()) + " " + std::to_string(fv.front()) + " " +
                                  std::to_string(fv.back()) + " " + std::to_string(artifact));
                         });
        QObject::connect(q, &QVav::logMessageReceived, hub.get(),
                         [this](uint64_t, QString text) { note("log " + text.toStdString()); });
        // armSynced is also the name of a property getter.
        QObject::connect(q, qOverload<uint64_t, uint, uint, float, uint>(&QVav::armSynced), hub.get(),
                         [this](uint64_t, uint arm, uint x, float rotation, uint warmup) {
                             note("armSynced " + std::to_string(arm) + " " + std::to_string(x) + " " +
                                  std::to_string(rotation) + " " + std::to_string(warmup));
                         });
        QObject::connect(q, &QVav::accelerometerReceived, hub.get(),
                         [this](uint64_t, QVector3D a) { note("accel " + std::to_string(a.z())); });
        QObject::connect(q, &QVav::gyroscopeReceived, hub.get(),
                         [this](uint64_t, QVector3D g) { note("gyro " + std::to_string(g.x())); });
        QObject::connect(q, &QVav::mpfReceived, hub.get(), [this](uint64_t, QList<float> mpf) {
            note("mpf " + std::to_string(mpf.size()) + " " + std::to_string(mpf.back()));
        });
        QObject::connect(q, &QVav::motionEventReceived, hub.get(), [this](uint64_t, vav_direct::MotionEvent m) {
            note("motion " + std::to_string(m.type) + " " + std::to_string(m.param1) + " " + std::to_string(m.param2));
        });
        QObject::connect(q, &QVav::syncFailedReceived, hub.get(),
                         [this](uint64_t, uint result) { note("syncFailed " + std::to_string(result)); });
        QObject::connect(q, &QVav::warmupCompleted, hub.get(),
                         [this](uint64_t, uint result) { note("warmup " + std::to_string(result)); });
        QObject::connect(q, &QVav::unlocked, hub.get(), [this](uint64_t) { note("unlocked"); });
        QObject::connect(q, &QVav::locked, hub.get(), [this](uint64_t) { note("locked"); });
        QObject::connect(q, &QVav::armUnsynced, hub.get(), [this](uint64_t) { note("armUnsynced"); });
        QObject::connect(q, &QVav::disconnected, hub.get(),
                         [this](uint64_t t) { note("disconnected at " + std::to_string(t)); });
    });

    // Many events in one go, as the library's dispatch makes them, so that a
    // reordering or a lost copy would show.
    script.queue([v](Device& d, Direct& x) {
        x.onHostConnected(1);
        d.onPair(v, 2, kFirmware);
        d.onConnect(v, 3, kFirmware);
        for (int i = 0; i < 50; ++i)
            d.onPose(v, std::uint64_t(100 + i), vav::Pose(i % 6));
        d.onOrientationData(v, 200, vav::Quaternion<float>{0.25f, 0.0f, 0.0f, 0.5f});
        const std::int8_t emg[8] = {-128, -1, 0, 1, 2, 3, 4, 127};
        d.onEmgData(v, 201, emg);
        const std::uint16_t fv[8] = {65535, 1, 2, 3, 4, 5, 6, 7};
        x.onFeatureVectorData(v, 202, fv, 9);
        x.onLogMessage(v, 203, "fertig \xC3\xBC");
        d.onBatteryLevelReceived(v, 204, 77);
        d.onRssi(v, 205, -42);
        // The other value types that cross the thread.
        d.onArmSync(v, 206, vav::Arm::Left, vav::XDirection::TowardElbow, 0.5f, vav::WarmupState::Warm);
        d.onAccelerometerData(v, 207, vav::Vector3<float>{0.0f, 0.0f, -1.0f});
        d.onGyroscopeData(v, 208, vav::Vector3<float>{2.5f, 0.0f, 0.0f});
        const float mpf[8] = {0, 1, 2, 3, 4, 5, 6, 7.5f};
        x.onMpfData(v, 209, mpf);
        x.onMotionEvent(v, 210, vav_direct::MotionEvent{3, 4, 5});
        x.onSyncFailed(v, 211, vav_direct::SyncResult{1});
        d.onWarmupCompleted(v, 212, vav::WarmupResult::Success);
        d.onUnlock(v, 213);
        d.onLock(v, 214);
        d.onArmUnsync(v, 215);
        d.onDisconnect(v, 0xFFFFFFFFFFFFull);
        d.onUnpair(v, 217);
    });

    std::vector<std::string> expected = {"host on", "attached 2", "attachingChanged", "connected 2",
                                         "connectionChanged"};
    for (int i = 0; i < 50; ++i) {
        expected.push_back("poseDetected " + std::to_string(i % 6));
        expected.push_back("poseChanged " + std::to_string(100 + i) + " " + std::to_string(i % 6));
    }
    expected.insert(expected.end(), {"orientation 0.500000 0.250000", "emg -128 -1 0 1 2 3 4 127",
                                     "fv 8 65535 7 9", "log fertig \xC3\xBC", "battery 77", "rssi -42",
                                     "armSynced 1 1 0.500000 2", "accel -1.000000", "gyro 2.500000",
                                     "mpf 8 7.500000", "motion 3 4 5", "syncFailed 1", "warmup 1", "unlocked",
                                     "locked", "armUnsynced", "disconnected at 281474976710655",
                                     "connectionChanged", "detached 2"});
    ASSERT_TRUE(eventually([&] { return log.size() >= expected.size(); }));
    EXPECT_EQ(log, expected);
    ASSERT_NE(q, nullptr);
    EXPECT_FALSE(q->isConnected());
    EXPECT_EQ(q->poseType(), 49u % 6);
    EXPECT_EQ(q->batteryLevel(), 77);
    EXPECT_EQ(hub->connectedCount(), 0);
    EXPECT_EQ(hub->vavFor(v), q) << "a detached armband keeps its QVav";
    EXPECT_TRUE(hub->isHostConnected());
}

TEST_F(QHubTest, EventsOfArmbandsWithoutAQVavAreDropped)
{
    ASSERT_TRUE(hub->reset());
    log.clear();
    vav::Vav* stranger = FakeHubScript::vav(3);
    vav::Vav* known = FakeHubScript::vav(4);
    script.queue([=](Device& d, Direct&) {
        d.onConnect(stranger, 1, kFirmware);
        d.onPose(stranger, 2, vav::Pose::Fist);
        d.onBatteryLevelReceived(stranger, 3, 50);
        d.onPair(known, 4, kFirmware);
    });
    ASSERT_TRUE(eventually([&] { return log.size() >= 2; }));
    EXPECT_THAT(log, ElementsAre("attached 5", "attachingChanged"));
    EXPECT_EQ(hub->vavFor(stranger), nullptr);
}

// A firmware mismatch makes the QVav and ends the attaching to that address,
// but not the attaching to any armband; a pairing ends both.
TEST_F(QHubTest, MismatchLeavesAttachingAPairingClearsIt)
{
    ASSERT_TRUE(hub->reset());
    vav::Vav* v = FakeHubScript::vav(6);
    const std::uint64_t mac = FakeHubScript::macOf(v);
    hub->attachToAny();
    EXPECT_TRUE(hub->isAttaching());
    log.clear();

    ASSERT_TRUE(deliverAndWait(
        [v](Device&, Direct& x) { x.onFirmwareVersionMismatch(v, 1, {1, 1, 0, 0}, {1, 5, 0, 0}); }, 2));
    EXPECT_THAT(log, ElementsAre("mismatch 7 1<5", "attachingChanged"));
    EXPECT_TRUE(hub->isAttaching());
    EXPECT_FALSE(hub->isAttachingTo(mac));
    ASSERT_NE(hub->vavFor(v), nullptr);
    EXPECT_EQ(hub->vavFor(v)->firmwareVersion().minor, 1u);

    ASSERT_TRUE(deliverAndWait([v](Device& d, Direct&) { d.onPair(v, 2, kFirmware); }, 4));
    EXPECT_FALSE(hub->isAttaching());
    EXPECT_EQ(hub->vavFor(v)->firmwareVersion(), kFirmware) << "the same QVav, now with the paired version";
}

TEST_F(QHubTest, PairingCallsAndTheirErrorPolicies)
{
    EXPECT_THROW(hub->attachToAny(), std::runtime_error) << "no hub before the first reset";
    EXPECT_THROW(hub->setLockingPolicy(0), std::runtime_error);
    EXPECT_NO_THROW(hub->attachByMacAddress(5));
    ASSERT_TRUE(hub->reset());

    // Without the dongle, stopping makes no library call but still clears.
    hub->attachByMacAddress(11);
    EXPECT_TRUE(hub->isAttachingTo(11));
    hub->stopAttaching();
    EXPECT_FALSE(hub->isAttachingTo(11));
    hub->setLockingPolicy(0);
    EXPECT_THAT(script.pairingCalls, ElementsAre("pairByMacAddress(11)", "setLockingPolicy(0)"));

    // With it, stopping reaches the library.
    ASSERT_TRUE(deliverAndWait([](Device&, Direct& x) { x.onHostConnected(1); }, log.size() + 1));
    script.pairingCalls.clear();
    hub->pairWithAny({21, 22});
    EXPECT_TRUE(hub->isAttachingTo(21));
    EXPECT_TRUE(hub->isAttachingTo(22));
    hub->cancelAttachByMacAddress(21);
    EXPECT_FALSE(hub->isAttachingTo(21));
    EXPECT_TRUE(hub->isAttachingTo(22));
    hub->pairWithAny({});
    EXPECT_THAT(script.pairingCalls, ElementsAre("stopPairing()", "pairByMacAddresses(21,22)",
                                                 "cancelPairingByMacAddress(21)", "stopPairing()",
                                                 "pairByMacAddresses()"));

    // Refusals: dropped by the two address pairings, raised by the others.
    script.pairingFailures["pairByMacAddress"] = bridgetest::FakeVavDevice::Failure::RuntimeError;
    script.pairingFailures["pairByMacAddresses"] = bridgetest::FakeVavDevice::Failure::InvalidArgument;
    script.pairingFailures["pairAny"] = bridgetest::FakeVavDevice::Failure::InvalidArgument;
    script.pairingFailures["cancelPairingByMacAddress"] = bridgetest::FakeVavDevice::Failure::RuntimeError;
    EXPECT_NO_THROW(hub->attachByMacAddress(31));
    EXPECT_FALSE(hub->isAttachingTo(31));
    EXPECT_NO_THROW(hub->pairWithAny({32}));
    EXPECT_FALSE(hub->isAttachingTo(32));
    EXPECT_THROW(hub->attachToAny(), std::invalid_argument);
    EXPECT_FALSE(hub->isAttaching());
    EXPECT_THROW(hub->cancelAttachByMacAddress(33), std::runtime_error);
    script.pairingFailures["stopPairing"] = bridgetest::FakeVavDevice::Failure::RuntimeError;
    EXPECT_THROW(hub->stopAttaching(), std::runtime_error);
}

TEST_F(QHubTest, HostLossClearsAttachingBeforeItIsAnnounced)
{
    ASSERT_TRUE(hub->reset());
    ASSERT_TRUE(deliverAndWait([](Device&, Direct& x) { x.onHostConnected(1); }, log.size() + 1));
    hub->attachToAny();
    hub->attachByMacAddress(7);
    log.clear();
    ASSERT_TRUE(deliverAndWait([](Device&, Direct& x) { x.onHostDisconnected(2); }, 2));
    EXPECT_THAT(log, ElementsAre("attachingChanged", "host off"));
    EXPECT_FALSE(hub->isAttaching());
    EXPECT_FALSE(hub->isAttachingTo(7));
    EXPECT_FALSE(hub->isHostConnected());
}

// A failed reset leaves no armband, no pairing and no dongle behind, and says
// so; a later reset starts the pump again.
TEST_F(QHubTest, FailedResetLeavesThePumpStoppedAndALaterOneStartsIt)
{
    script.failNextHubs = true;
    EXPECT_FALSE(hub->reset());
    EXPECT_THAT(log, ElementsAre("willReset", "attachingChanged", "connectionChanged"));
    EXPECT_FALSE(hub->hasHub());
    EXPECT_EQ(script.runCalls.load(), 0);

    script.failNextHubs = false;
    log.clear();
    EXPECT_TRUE(hub->reset());
    EXPECT_THAT(log, ElementsAre("willReset", "attachingChanged", "connectionChanged", "didReset"));
    EXPECT_TRUE(vavtest::eventually([&] { return script.runCalls.load() > 0; }, std::chrono::seconds(20)));

    ASSERT_TRUE(deliverAndWait([](Device&, Direct& x) { x.onHostConnected(1); }, log.size() + 1));
    pairAndConnect(1);
    hub->attachByMacAddress(7);
    ASSERT_TRUE(hub->isHostConnected() && hub->isAttachingTo(7) && hub->connectedCount() == 1);
    script.failNextHubs = true;
    log.clear();
    EXPECT_FALSE(hub->reset());
    EXPECT_THAT(log, ElementsAre("willReset", "attachingChanged", "connectionChanged", "host off"));
    EXPECT_FALSE(hub->isHostConnected());
    EXPECT_FALSE(hub->isAttachingTo(7));
    EXPECT_EQ(hub->connectedCount(), 0);
}

// A slot of the reset that fails (the SDK server could not join the new hub)
// fails the reset: no hub runs without what its slots set up, and nothing of
// the throw leaves reset(). The next reset whose slots succeed runs again.
TEST_F(QHubTest, ASlotOfTheResetThatThrowsFailsTheReset)
{
    for (const bool inWillReset : {true, false}) {
        SCOPED_TRACE(inWillReset ? "willReset" : "didReset");
        ASSERT_TRUE(hub->reset());
        bool fail = true;
        QObject context;
        const auto slot = [&] {
            if (fail)
                throw std::runtime_error("the server cannot listen to the hub");
        };
        if (inWillReset)
            QObject::connect(hub.get(), &QHub::willReset, &context, slot, Qt::DirectConnection);
        else
            QObject::connect(hub.get(), &QHub::didReset, &context, slot, Qt::DirectConnection);
        const int made = script.hubsMade.load();

        EXPECT_FALSE(hub->reset());
        EXPECT_FALSE(hub->hasHub());
        EXPECT_FALSE(hub->isHostConnected());
        const int runsBefore = script.runCalls.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(script.runCalls.load(), runsBefore) << "no pump runs a hub its slots did not set up";
        EXPECT_EQ(script.hubsMade.load(), inWillReset ? made : made + 1);

        fail = false;
        EXPECT_TRUE(hub->reset());
        EXPECT_TRUE(hub->hasHub());
        EXPECT_TRUE(vavtest::eventually([&] { return script.runCalls.load() > runsBefore; }, std::chrono::seconds(20)));
    }
}

// reset() returns only once the pump has finished the call it was in: the
// delivery below is still running when reset() starts, and must be done when
// it returns.
TEST_F(QHubTest, ResetReturnsOnlyAfterThePumpStopped)
{
    ASSERT_TRUE(hub->reset());
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    script.queue([&](Device&, Direct&) {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        finished = true;
    });
    ASSERT_TRUE(vavtest::eventually([&] { return entered.load(); }, std::chrono::seconds(20)));
    ASSERT_TRUE(hub->reset());
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(script.pumpOutlivedHub);
    EXPECT_EQ(script.hubsMade.load(), 2);
}

// Events the old hub had queued for the main thread name its armband objects,
// which are gone after a reset: they must not reach anyone, nor create a QVav.
TEST_F(QHubTest, StaleEventsAfterAResetAreDropped)
{
    ASSERT_TRUE(hub->reset());
    vav::Vav* v = FakeHubScript::vav(2);
    pairAndConnect(2);
    QPointer<QVav> old = hub->vavFor(v);
    ASSERT_TRUE(old);
    log.clear();

    // Queued on the main thread but not yet handled when the reset comes.
    const std::size_t before = script.delivered();
    script.queue([v](Device& d, Direct&) {
        d.onPose(v, 10, vav::Pose::Fist);
        d.onPair(FakeHubScript::vav(9), 11, kFirmware);
    });
    ASSERT_TRUE(waitForPumpToDeliver(before + 1));
    // Other calls queued to the hub are not the old hub's events: they run.
    bool queuedCallRan = false;
    QMetaObject::invokeMethod(hub.get(), [&] { queuedCallRan = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(hub->reset());

    EXPECT_FALSE(old->isConnected()) << "the old armband reads as disconnected at once";
    EXPECT_TRUE(old->isDetached());
    EXPECT_THROW(old->ping(1), std::runtime_error);
    script.pairingCalls.clear();
    EXPECT_THROW(hub->unpair(*old), std::invalid_argument) << "its armband object died with the old hub";
    EXPECT_THAT(script.pairingCalls, IsEmpty());
    ASSERT_TRUE(eventually([&] { return old.isNull(); })) << "the old QVav is deleted later";
    // The last entry comes from the opening stopAttaching() of the refused
    // unpair(); the stale pose and pairing left no trace.
    EXPECT_THAT(log, ElementsAre("willReset", "attachingChanged", "connectionChanged", "didReset",
                                 "attachingChanged"));
    EXPECT_EQ(hub->vavFor(v), nullptr);
    EXPECT_EQ(hub->vavFor(FakeHubScript::vav(9)), nullptr);
    EXPECT_TRUE(queuedCallRan);

    // The new hub's events flow as before.
    pairAndConnect(2);
    EXPECT_NE(hub->vavFor(v), nullptr);
    EXPECT_TRUE(hub->vavFor(v)->isConnected());
    script.pairingCalls.clear();
    hub->unpair(*hub->vavFor(v));
    EXPECT_THAT(script.pairingCalls, ElementsAre("unpair(" + std::to_string(FakeHubScript::macOf(v)) + ")"));
}

// The old hub's events are still waiting for the main thread when the new
// hub's first ones come (a reset while an armband streams): the new hub's
// get through, the old hub's do not.
TEST_F(QHubTest, TheNewHubsEventsGetThroughWhileTheOldHubsAreStillQueued)
{
    ASSERT_TRUE(hub->reset());
    pairAndConnect(2);
    std::size_t before = script.delivered();
    script.queue([](Device& d, Direct&) { d.onPose(FakeHubScript::vav(2), 10, vav::Pose::Fist); });
    ASSERT_TRUE(waitForPumpToDeliver(before + 1));
    ASSERT_TRUE(hub->reset());
    log.clear();

    before = script.delivered();
    vav::Vav* v = FakeHubScript::vav(3);
    script.queue([v](Device& d, Direct& direct) {
        direct.onHostConnected(20);
        d.onPair(v, 21, kFirmware);
        d.onConnect(v, 22, kFirmware);
    });
    ASSERT_TRUE(waitForPumpToDeliver(before + 1));
    ASSERT_TRUE(eventually([&] { return hub->isHostConnected() && hub->connectedCount() == 1; }));
    ASSERT_NE(hub->vavFor(v), nullptr);
    const std::string m = mac(*hub->vavFor(v));
    EXPECT_THAT(log, ElementsAre("host on", "attached " + m, "attachingChanged", "connected " + m, "connectionChanged"));
    EXPECT_EQ(hub->vavFor(FakeHubScript::vav(2)), nullptr);
}

// A slot that resets the hub, with the old hub's events still behind the one
// it handles and the new hub's already coming in: the first are dropped, the
// second get through.
TEST_F(QHubTest, ASlotThatResetsTheHubEndsTheOldHubsEventsOnly)
{
    ASSERT_TRUE(hub->reset());
    pairAndConnect(2);
    vav::Vav* v = FakeHubScript::vav(3);
    bool resetDone = false;
    QObject::connect(hub.get(), &QHub::poseDetected, hub.get(), [&](QVav&, vav::Pose) {
        if (resetDone)
            return;
        resetDone = true;
        ASSERT_TRUE(hub->reset());
        const std::size_t before = script.delivered();
        script.queue([v](Device& d, Direct&) { d.onPair(v, 21, kFirmware); });
        // Made by the new pump before this slot returns.
        ASSERT_TRUE(waitForPumpToDeliver(before + 1));
    });
    script.queue([](Device& d, Direct&) {
        d.onPose(FakeHubScript::vav(2), 10, vav::Pose::Fist);
        d.onPose(FakeHubScript::vav(2), 11, vav::Pose::WaveIn);
    });
    ASSERT_TRUE(eventually([&] { return hub->vavFor(v) != nullptr; }));
    EXPECT_EQ(std::count(log.begin(), log.end(), "poseDetected " + std::to_string(int(vav::Pose::WaveIn))), 0)
        << "the old hub's event after the reset was handled";
}

// A pump that keeps failing is reported and keeps running; once the hub
// recovers, events flow again.
TEST_F(QHubTest, APumpFailureDoesNotEndThePump)
{
    script.runThrows = true;
    ASSERT_TRUE(hub->reset());
    ASSERT_TRUE(vavtest::eventually([&] { return script.runCalls.load() >= 3; }, std::chrono::seconds(20)));
    script.runThrows = false;
    pairAndConnect(0);
    EXPECT_EQ(hub->connectedCount(), 1);
}

// Counts the queued calls that reach an object.
class MetaCallCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MetaCall)
            ++count;
        return false;
    }
    int count = 0;
};

// A burst the pump delivers while the main thread is busy wakes it once.
TEST_F(QHubTest, ABurstFromThePumpReachesTheMainThreadAsOneQueuedCall)
{
    ASSERT_TRUE(hub->reset());
    pairAndConnect(0);
    vav::Vav* v = FakeHubScript::vav(0);
    std::vector<std::uint64_t> stamps;
    QObject::connect(hub->vavFor(v), &QVav::accelerometerReceived, hub.get(),
                     [&](uint64_t t, QVector3D) { stamps.push_back(t); });
    MetaCallCounter calls;
    hub->installEventFilter(&calls);

    const std::size_t before = script.delivered();
    script.queue([v](Device& d, Direct&) {
        for (int i = 0; i < 100; ++i)
            d.onAccelerometerData(v, std::uint64_t(i), {0, 0, 1});
    });
    // No Qt events are taken here until the whole burst is queued.
    ASSERT_TRUE(waitForPumpToDeliver(before + 1));
    ASSERT_TRUE(eventually([&] { return stamps.size() >= 100; }));
    EXPECT_EQ(calls.count, 1);
    std::vector<std::uint64_t> expected(100);
    for (std::size_t i = 0; i < expected.size(); ++i)
        expected[i] = i;
    EXPECT_EQ(stamps, expected);
}

// A slot that runs a nested event loop (a message box) still gets the events
// that arrive meanwhile, after the ones already queued, in order.
TEST_F(QHubTest, EventsKeepTheirOrderThroughANestedEventLoop)
{
    ASSERT_TRUE(hub->reset());
    pairAndConnect(0);
    vav::Vav* v = FakeHubScript::vav(0);
    std::vector<std::uint64_t> stamps;
    bool nestedLoopEnded = false;
    auto burst = [v](int from) {
        return [v, from](Device& d, Direct&) {
            for (int i = from; i < from + 10; ++i)
                d.onAccelerometerData(v, std::uint64_t(i), {0, 0, 1});
        };
    };
    QObject::connect(hub->vavFor(v), &QVav::accelerometerReceived, hub.get(), [&](uint64_t t, QVector3D) {
        stamps.push_back(t);
        if (t != 0)
            return;
        script.queue(burst(100));
        QEventLoop nested;
        QTimer::singleShot(std::chrono::seconds(20), &nested, &QEventLoop::quit);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &nested, [&] {
            if (stamps.size() >= 20)
                nested.quit();
        });
        poll.start(5);
        nested.exec();
        nestedLoopEnded = stamps.size() >= 20;
    });

    script.queue(burst(0));
    ASSERT_TRUE(eventually([&] { return stamps.size() >= 20; }));
    EXPECT_TRUE(nestedLoopEnded) << "events were held back while the slot's loop ran";
    std::vector<std::uint64_t> expected;
    for (int from : {0, 100})
        for (int i = from; i < from + 10; ++i)
            expected.push_back(std::uint64_t(i));
    EXPECT_EQ(stamps, expected);
}

TEST_F(QHubTest, DestroyingTheHubWhileArmbandsStreamIsClean)
{
    ASSERT_TRUE(hub->reset());
    pairAndConnect(0);
    std::atomic<bool> streaming{true};
    vav::Vav* v = FakeHubScript::vav(0);
    std::thread feeder([&] {
        for (int i = 0; streaming && i < 20000; ++i) {
            script.queue([v, i](Device& d, Direct&) { d.onAccelerometerData(v, std::uint64_t(i), {0, 0, 1}); });
            std::this_thread::yield();
        }
    });
    ASSERT_TRUE(eventually([&] { return script.delivered() > 100; }));
    hub.reset();
    streaming = false;
    feeder.join();
    EXPECT_FALSE(script.pumpOutlivedHub);
}

// Events already queued behind a slot that runs a nested loop (a message box),
// with nothing more coming from the pump: they are handled in that loop.
TEST_F(QHubTest, EventsQueuedBehindANestedLoopAreHandledInIt)
{
    ASSERT_TRUE(hub->reset());
    pairAndConnect(0);
    vav::Vav* v = FakeHubScript::vav(0);
    std::vector<std::uint64_t> stamps;
    bool allSeenInsideLoop = false;
    QObject::connect(hub->vavFor(v), &QVav::accelerometerReceived, hub.get(), [&](uint64_t t, QVector3D) {
        stamps.push_back(t);
        if (t != 0)
            return;
        QEventLoop nested;
        QTimer::singleShot(std::chrono::seconds(3), &nested, &QEventLoop::quit);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &nested, [&] {
            if (stamps.size() >= 10)
                nested.quit();
            // The traffic a message box's own loop has (posted updates).
            QMetaObject::invokeMethod(&nested, [] {}, Qt::QueuedConnection);
        });
        poll.start(5);
        nested.exec();
        allSeenInsideLoop = stamps.size() >= 10;
    });
    const std::size_t before = script.delivered();
    script.queue([v](Device& d, Direct&) {
        for (int i = 0; i < 10; ++i)
            d.onAccelerometerData(v, std::uint64_t(i), {0, 0, 1});
    });
    ASSERT_TRUE(waitForPumpToDeliver(before + 1));
    ASSERT_TRUE(eventually([&] { return stamps.size() >= 10; }));
    EXPECT_TRUE(allSeenInsideLoop) << "events 1..9 waited for the nested loop to end (" << stamps.size() << ")";
}

// A stream the main thread cannot keep up with must not shut out its timers.
TEST_F(QHubTest, AStreamTheSlotsCannotKeepUpWithLeavesTheTimersTheirTurn)
{
    ASSERT_TRUE(hub->reset());
    pairAndConnect(0);
    vav::Vav* v = FakeHubScript::vav(0);
    // Shared: the pump may still stream when the test has seen enough.
    const auto streaming = std::make_shared<std::atomic<bool>>(true);
    QObject::connect(hub->vavFor(v), &QVav::accelerometerReceived, hub.get(), [streaming](uint64_t, QVector3D) {
        if (*streaming)
            std::this_thread::sleep_for(std::chrono::microseconds(1000)); // a slot with work to do
    });
    script.queue([v, streaming](Device& d, Direct&) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (std::uint64_t i = 0; std::chrono::steady_clock::now() < end; ++i) {
            d.onAccelerometerData(v, i, {0, 0, 1});
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        *streaming = false;
    });
    bool fired = false;
    bool firedWhileStreaming = false;
    QTimer::singleShot(std::chrono::milliseconds(20), hub.get(), [&] {
        fired = true;
        firedWhileStreaming = streaming->load();
    });
    ASSERT_TRUE(eventually([&] { return fired; }));
    EXPECT_TRUE(firedWhileStreaming) << "the timer waited until the pump stopped streaming";
}

// reset() from a nested loop a slot runs (a message box, then a new hub): the
// QVav of the event being handled stays until the handler is done with it
// (it goes on to emit the QVav's own signals).
TEST_F(QHubTest, AResetInANestedLoopKeepsTheHandledQVavUntilTheHandlerReturns)
{
    ASSERT_TRUE(hub->reset());
    pairAndConnect(0);
    vav::Vav* v = FakeHubScript::vav(0);
    QPointer<QVav> q = hub->vavFor(v);
    bool handled = false;
    bool deletedUnderHandler = false;
    QObject::connect(hub.get(), &QHub::poseDetected, hub.get(), [&](QVav&, vav::Pose) {
        if (handled)
            return;
        handled = true;
        QEventLoop nested;
        QTimer::singleShot(0, &nested, [&] { hub->reset(); });
        QTimer::singleShot(std::chrono::milliseconds(100), &nested, &QEventLoop::quit);
        nested.exec();
        deletedUnderHandler = q.isNull();
    });
    script.queue([v](Device& d, Direct&) { d.onPose(v, 10, vav::Pose::Fist); });
    ASSERT_TRUE(eventually([&] { return handled && q.isNull(); }));
    EXPECT_FALSE(deletedUnderHandler) << "QHub::onPose emits poseChanged/poseTypeChanged on a deleted QVav";
}

// reset() from a slot of a reset's own signal is refused: it would start a
// pump on a hub that the outer reset then destroys.
TEST_F(QHubTest, AResetFromASlotOfTheResetIsRefused)
{
    ASSERT_TRUE(hub->reset());
    bool again = true;
    bool innerResult = true;
    QObject::connect(hub.get(), &QHub::willReset, hub.get(), [&] {
        if (!again)
            return;
        again = false;
        innerResult = hub->reset();
        // Time for a pump the inner reset started to get going.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    ASSERT_TRUE(hub->reset());
    EXPECT_FALSE(innerResult);
    EXPECT_EQ(script.hubsMade.load(), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(script.pumpOutlivedHub);
    EXPECT_TRUE(hub->hasHub());
}

} // namespace
