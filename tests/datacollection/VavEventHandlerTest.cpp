// The armband event handler between the real hub (transport, hub library and
// bridge on the simulated dongle) and the real usage reporter posting to a
// loopback service, wired as the application wires it: the usage events it
// posts, the paired store and the register of active armbands it keeps, and
// the firmware notice and new-sync warning it asks for.

#include "datacollection/VavEventHandler.h"

#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "datacollection/INewSyncWarning.h"
#include "usage/Reporter.h"
#include "usage/VezUrezoraUsageReporter.h"
#include "services/IFirmwareUpdateNotifier.h"
#include "services/PairedOrvs.h"
#include "tests/datacollection/DataCollectionTestApp.h"
#include "tests/datacollection/WriterTestSupport.h"
#include "tests/usage/UsageTestSupport.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/tools/support/SimulatedDongleHub.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using namespace std::chrono_literals;

namespace {

// Generous for sanitizer builds on a loaded machine; only a failing test
// waits this long.
constexpr auto kWait = std::chrono::milliseconds(60s);

bool pumpUntil(const std::function<bool()>& done)
{
    return datatest::waitFor(done, kWait);
}

class RecordingFirmwareNotifier : public IFirmwareUpdateNotifier {
public:
    void notifyFirmwareUpdateAvailable(QVav& vav) override { macs.push_back(vav.macAddress()); }
    std::vector<std::uint64_t> macs;
};

class CountingSyncWarning : public INewSyncWarning {
public:
    void showNewSyncWarningOnce() override { ++shown; }
    int shown = 0;
};

class VavEventHandlerTest : public ::testing::Test {
protected:
    VavEventHandlerTest()
    {
        QSettings().clear();
        ActiveOrvs::instance().clear();
    }

    ~VavEventHandlerTest() override { ActiveOrvs::instance().clear(); }

    // Wires the handler as the application does and brings the simulated
    // armband to connected.
    void start()
    {
        handler.listenTo(hub);

        ASSERT_TRUE(vavtest::reachDongle(dongle, hub, kWait));
        ASSERT_TRUE(vavtest::attachArmband(hub, [] { return ActiveOrvs::instance().preferredVav(); }, kWait));
        vav = ActiveOrvs::instance().preferredVav();
        mac = vav->macAddress();
    }

    // The events posted so far, in order, and their data.
    std::vector<usagetest::ParsedEvent> events() const
    {
        std::vector<usagetest::ParsedEvent> out;
        for (const std::string& request : server.requests())
            out.push_back(usagetest::parseEnvelope(vavtest::bodyOf(request)));
        return out;
    }
    std::vector<std::string> namesAmong(const std::vector<std::string>& wanted) const
    {
        std::vector<std::string> out;
        for (const auto& event : events()) {
            if (std::find(wanted.begin(), wanted.end(), event.name) != wanted.end())
                out.push_back(event.name);
        }
        return out;
    }
    int count(const std::string& name) const
    {
        const auto all = namesAmong({name});
        return static_cast<int>(all.size());
    }
    // The last event of that name; parsed false when there is none.
    usagetest::ParsedEvent last(const std::string& name) const
    {
        usagetest::ParsedEvent found;
        for (const auto& event : events()) {
            if (event.name == name)
                found = event;
        }
        return found;
    }
    static std::string text(const usagetest::ParsedEvent& event, const char* key)
    {
        const picojson::value& v = event.data.get(key);
        return v.is<std::string>() ? v.get<std::string>() : "<" + v.serialize() + ">";
    }

    // First: the members below want the application and its settings folder.
    bool appMade = (datatest::dataTestApp(), true);
    vavtest::LoopbackServer server;
    vavtest::ScopedEnv servicesUrl{"VAV_CONNECT_SERVICES_URL", server.url().c_str()};
    Reporter reporter;
    VezUrezoraUsageReporter usage{&reporter, "0f8fad5b-d9cb-469f-a165-70867728950e", true,
                                  usagetest::fixedContext(), nullptr};
    RecordingFirmwareNotifier notifier;
    CountingSyncWarning warning;
    vavtest::SimulatedDongle dongle{{"--armbands", "1"}};
    QHub hub;
    VavEventHandler handler{&usage, &notifier, &warning};
    QPointer<QVav> vav;
    std::uint64_t mac = 0;
};

TEST_F(VavEventHandlerTest, AFirstAttachPairsRegistersAndReportsBeforeTheConnection)
{
    start();
    const std::vector<std::string> order{"AttachedVav", "ActiveClassifier", "PairedVav", "ConnectedVav"};
    ASSERT_TRUE(pumpUntil([&] { return namesAmong(order).size() >= order.size(); }));
    EXPECT_EQ(namesAmong(order), order);

    const std::string macText = dongle.armbandMacs().at(0);
    for (const std::string& name : order) {
        SCOPED_TRACE(name);
        const auto event = last(name);
        EXPECT_EQ(text(event, "macAddress"), macText);
        EXPECT_EQ(text(event, "firmwareVersion"), "1.5.111.7");
    }
    const char* classifier[] = {"BuiltIn", "Custom"};
    if (vav->classifierType() < 2) {
        EXPECT_EQ(text(last("ActiveClassifier"), "classifierType"), classifier[vav->classifierType()]);
    }

    // The store and the register follow.
    PairedOrvs& store = PairedOrvs::instance();
    EXPECT_TRUE(store.isPaired(mac));
    EXPECT_TRUE(store.isAttached(mac));
    vav::FirmwareVersion stored;
    ASSERT_TRUE(store.firmwareVersion(mac, stored));
    EXPECT_EQ(stored, vav->firmwareVersion());
    EXPECT_EQ(store.name(mac), QStringLiteral("Simulated Vav 0"));
    EXPECT_EQ(ActiveOrvs::instance().preferredVav(), vav.data());
    EXPECT_EQ(ActiveOrvs::instance().orvs().size(), 1);

    // The connection asked once for the firmware notice and the warning.
    EXPECT_THAT(notifier.macs, ElementsAre(mac));
    EXPECT_EQ(warning.shown, 1);
}

TEST_F(VavEventHandlerTest, ArmbandEventsCarryTheValuesTheArmbandStored)
{
    start();
    ASSERT_EQ(dongle.command("sync 0 left"), "OK sync");
    ASSERT_TRUE(pumpUntil([&] { return count("SyncedVav") == 1; }));
    const auto synced = last("SyncedVav");
    EXPECT_EQ(text(synced, "arm"), "Left");
    EXPECT_EQ(text(synced, "xDirection"), "TowardWrist");
    EXPECT_EQ(text(synced, "warmupState"), "Warm");

    ASSERT_EQ(dongle.command("battery 0 77"), "OK battery");
    ASSERT_TRUE(pumpUntil([&] {
        const auto battery = last("BatteryLevelChanged");
        return battery.parsed && battery.data.get("level").serialize() == "77";
    }));

    ASSERT_EQ(dongle.command("unsync 0"), "OK unsync");
    ASSERT_TRUE(pumpUntil([&] { return count("UnsyncedVav") == 1; }));

    // The armband starts locked; with the locking policy off every pose is
    // delivered.
    hub.setLockingPolicy(0);
    ASSERT_EQ(dongle.command("pose 0 waveIn"), "OK pose");
    ASSERT_TRUE(pumpUntil([&] { return count("PoseDetected") >= 1; }));
    EXPECT_EQ(text(last("PoseDetected"), "pose"), "waveIn");

    ASSERT_EQ(dongle.command("disconnect 0"), "OK disconnect");
    ASSERT_TRUE(pumpUntil([&] { return count("DisconnectedVav") == 1; }));
}

// The events the hub does not bring on its own in a short test (the signal
// strength is polled every 30 s, warm-up ends once), those of the armband
// manager and the unpairing: each reaches the service as its usage event,
// with the armband's identity and its own value.
TEST_F(VavEventHandlerTest, SignalStrengthWarmUpClassifierAndUnpairingAreReported)
{
    start();
    ASSERT_TRUE(pumpUntil([&] { return count("ConnectedVav") == 1; }));
    const std::string macText = dongle.armbandMacs().at(0);
    const struct {
        const char* name;
        std::function<void()> cause;
        const char* key; // null: no value of its own
        const char* value;
    } rows[] = {
        {"VavSignalStrength", [&] { hub.onRssi(vav->vav(), 1, -61); }, "rssi", "-61"},
        {"WarmupCompleted", [&] { hub.onWarmupCompleted(vav->vav(), 1, vav::WarmupResult::FailedTimeout); },
         "warmupResult", "\"FailedTimeout\""},
        {"ClassifierChanged", [&] { handler.onClassifierChanged(*vav, 1); }, "classifierType", "\"Custom\""},
        {"CreateCustomClassifier", [&] { handler.onCustomClassifierCreated(*vav); }, nullptr, nullptr},
        {"UnpairedVav", [&] { PairedOrvs::instance().removeArmband(mac); }, nullptr, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.cause();
        ASSERT_TRUE(pumpUntil([&] { return count(row.name) == 1; }));
        const auto event = last(row.name);
        EXPECT_EQ(text(event, "macAddress"), macText);
        EXPECT_EQ(text(event, "firmwareVersion"), "1.5.111.7");
        if (row.key) {
            EXPECT_EQ(event.data.get(row.key).serialize(), row.value);
        }
    }
    EXPECT_FALSE(PairedOrvs::instance().isPaired(mac));

    // A classifier type outside the two known ones leaves its key out.
    handler.onClassifierChanged(*vav, 2);
    ASSERT_TRUE(pumpUntil([&] { return count("ClassifierChanged") == 2; }));
    EXPECT_FALSE(last("ClassifierChanged").data.contains("classifierType"));
}

// Two armbands connected: when the preferred one drops its link, the register
// prefers the other, still connected one.
TEST(VavEventHandlerTwoArmbandsTest, APreferredArmbandThatDisconnectsHandsThePreferenceToAConnectedOne)
{
    datatest::dataTestApp();
    QSettings().clear();
    ActiveOrvs& orvs = ActiveOrvs::instance();
    orvs.clear();
    vavtest::LoopbackServer server;
    vavtest::ScopedEnv servicesUrl{"VAV_CONNECT_SERVICES_URL", server.url().c_str()};
    Reporter reporter;
    VezUrezoraUsageReporter usage{&reporter, "0f8fad5b-d9cb-469f-a165-70867728950e", true, usagetest::fixedContext(),
                                  nullptr};
    vavtest::SimulatedDongle dongle{{"--armbands", "2"}};
    QHub hub;
    VavEventHandler handler{&usage, nullptr, nullptr};
    handler.listenTo(hub);
    ASSERT_TRUE(vavtest::reachDongle(dongle, hub, kWait));
    const std::uint64_t macs[] = {dongle.armbandAddress(0), dongle.armbandAddress(1)};
    hub.pairWithAny({macs[0], macs[1]});
    const auto connected = [&](std::uint64_t mac) {
        QVav* vav = orvs.vavForMacAddress(mac);
        return vav != nullptr && vav->isConnected();
    };
    ASSERT_TRUE(pumpUntil([&] { return connected(macs[0]) && connected(macs[1]); }));

    const std::uint64_t preferred = orvs.preferredMacAddress();
    ASSERT_TRUE(preferred == macs[0] || preferred == macs[1]);
    const std::uint64_t other = preferred == macs[0] ? macs[1] : macs[0];
    QSignalSpy changes(&orvs, &ActiveOrvs::preferredVavChanged);
    ASSERT_EQ(dongle.command(std::string("disconnect ") + (preferred == macs[0] ? "0" : "1")), "OK disconnect");
    ASSERT_TRUE(pumpUntil([&] { return orvs.preferredMacAddress() == other; }));
    EXPECT_EQ(orvs.preferredVav(), orvs.vavForMacAddress(other));
    EXPECT_GE(changes.count(), 1) << "followers hear of it";
    orvs.clear();
}

// A rename is stored once however often the armband came and went: the name
// connection of an earlier attach is replaced, not added to, and a repeated
// attach leaves one register entry.
TEST_F(VavEventHandlerTest, DetachAttachAndRenameWriteTheStoreOnce)
{
    start();
    ASSERT_TRUE(pumpUntil([&] { return count("ConnectedVav") == 1; }));

    hub.unpair(*vav);
    ASSERT_TRUE(pumpUntil([&] { return count("DetachedVav") == 1; }));
    EXPECT_EQ(ActiveOrvs::instance().vavForMacAddress(mac), nullptr);
    EXPECT_TRUE(PairedOrvs::instance().isPaired(mac)) << "a detached armband stays paired";
    EXPECT_FALSE(PairedOrvs::instance().isAttached(mac));

    ASSERT_TRUE(vavtest::attachArmband(hub, [] { return ActiveOrvs::instance().preferredVav(); }, kWait));
    ASSERT_EQ(ActiveOrvs::instance().preferredVav(), vav.data()) << "the hub keeps one QVav per armband";
    ASSERT_TRUE(pumpUntil([&] { return count("ConnectedVav") == 2; }));
    EXPECT_EQ(count("PairedVav"), 1) << "paired once";

    // The hub announcing the same armband twice over.
    QSignalSpy registerChanges(&ActiveOrvs::instance(), &ActiveOrvs::changed);
    handler.onAttached(*vav);
    EXPECT_EQ(ActiveOrvs::instance().orvs().size(), 1);
    EXPECT_EQ(registerChanges.count(), 0) << "the same QVav is not registered again";

    QSignalSpy storeWrites(&PairedOrvs::instance(), &PairedOrvs::propertyChanged);
    ASSERT_TRUE(vav->setName(QStringLiteral("Desk Vav")));
    EXPECT_EQ(storeWrites.count(), 1);
    EXPECT_EQ(PairedOrvs::instance().name(mac), QStringLiteral("Desk Vav"));
    EXPECT_TRUE(dongle.waitForLine([](const std::string& line) { return line.rfind("WRITE 0 ", 0) == 0; }, kWait))
        << "the name reached the armband";

    // Detached, a rename reaches the store no more.
    hub.unpair(*vav);
    ASSERT_TRUE(pumpUntil([&] { return count("DetachedVav") == 2; }));
    storeWrites.clear();
    Q_EMIT vav->nameChanged(QStringLiteral("Elsewhere"));
    EXPECT_EQ(storeWrites.count(), 0);
    EXPECT_EQ(PairedOrvs::instance().name(mac), QStringLiteral("Desk Vav"));
}

} // namespace
