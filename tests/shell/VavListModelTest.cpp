// The armband manager's list over a real hub on the simulated dongle with two
// armbands: rows per kind, resets and whole-list refreshes on each trigger,
// and the actions QML starts with a row's address reaching the right armband.

#include "shell/VavListModel.h"

#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "services/PairedOrvs.h"
#include "services/SettingsStore.h"
#include "tests/bridge/support/ActiveOrvsKeeper.h"
#include "tests/bridge/support/FakeVavDevice.h"
#include "tests/bridge/support/QtTestApp.h"
#include "tests/services/SettingsReads.h"
#include "tests/services/StoreTestSupport.h"
#include "tests/tools/support/SimulatedDongle.h"
#include "tests/tools/support/SimulatedDongleHub.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQmlExpression>
#include <QSignalSpy>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

using bridgetest::eventually;
using vavtest::SimulatedDongle;
using namespace std::chrono_literals;

namespace {

// Generous for sanitizer builds on a loaded machine; only a failing test
// waits this long.
constexpr auto kWait = std::chrono::milliseconds(60s);

bool answeredOk(const std::optional<std::string>& answer)
{
    return answer && answer->rfind("OK", 0) == 0;
}

QVariant roleValue(const QAbstractItemModel& model, int row, const char* role)
{
    const QHash<int, QByteArray> names = model.roleNames();
    const int number = names.key(role, -1);
    EXPECT_NE(number, -1) << role;
    return model.data(model.index(row, 0), number);
}

// What the application does when the hub attaches an armband: the store
// learns it, named as the armband is.
void pairOnAttach(QHub& hub)
{
    QObject::connect(&hub, &QHub::attached, &hub, [](QVav& vav) {
        PairedOrvs::instance().addArmband(vav.macAddress(), vav.firmwareVersion());
        PairedOrvs::instance().setName(vav.macAddress(), vav.getName());
    });
}

// A hub on a fresh simulated dongle with two armbands, an empty store, and
// the model under test watched by Qt's model checker.
class VavListModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bridgetest::qtTestApp();
        storetest::freshSettings();
        dongle = std::make_unique<SimulatedDongle>(
            std::vector<std::string>{"--armbands", "2", "--fault", "unlock-ms=600000"});
        handler.connectTo(hub);
        pairOnAttach(hub);
        ASSERT_TRUE(vavtest::reachDongle(*dongle, hub, kWait));
        model = std::make_unique<VavListModel>(hub, nullptr, orvs);
        tester = std::make_unique<QAbstractItemModelTester>(
            model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    void TearDown() override
    {
        tester.reset();
        model.reset();
    }

    // Pairs the armband the hub finds first through the model, as the
    // window's "add" button does.
    QVav* pairFirst()
    {
        model->pairWithNewVav();
        QVav* found = nullptr;
        EXPECT_TRUE(eventually(
            [&] {
                found = orvs.preferredVav();
                return found && found->isConnected() && !hub.isAttaching();
            },
            kWait));
        return found;
    }

    QVav* attachSecond(std::uint64_t mac)
    {
        model->setAttached(mac, true);
        EXPECT_TRUE(eventually(
            [&] {
                QVav* vav = orvs.vavForMacAddress(mac);
                return vav && vav->isConnected();
            },
            kWait));
        return orvs.vavForMacAddress(mac);
    }

    std::unique_ptr<SimulatedDongle> dongle;
    ActiveOrvs orvs;
    QHub hub;
    bridgetest::ActiveOrvsKeeper handler{orvs};
    std::unique_ptr<VavListModel> model;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(VavListModelTest, RowsOfEachKindShowTheirSources)
{
    EXPECT_EQ(model->rowCount(), 0);

    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    model->pairWithNewVav();
    EXPECT_GE(resets.count(), 1) << "pairing adds the new-armband row";
    ASSERT_EQ(model->rowCount(), 1);
    struct Expected {
        const char* role;
        QVariant value;
    };
    const Expected newRow[] = {
        {"name", QStringLiteral("New Vav")},
        {"attached", false},
        {"attaching", false},
        {"connected", false},
        {"preferred", false},
        {"address", 0},
        {"firmware", QString("")},
        {"firmwareDisplayString", QString("")},
        {"showVavGestures", false},
        {"hideOverlayWhenLocked", false},
        {"newItem", true},
        {"classifierType", 0},
        {"hasCustomClassifier", false},
        {"batteryLevel", -1},
        {"batteryStatusString", QStringLiteral("unknown")},
    };
    for (const Expected& e : newRow)
        EXPECT_EQ(roleValue(*model, 0, e.role), e.value) << "new row, " << e.role;

    ASSERT_TRUE(eventually(
        [&] { return orvs.preferredVav() && orvs.preferredVav()->isConnected() && !hub.isAttaching(); }, kWait));
    ASSERT_TRUE(eventually([&] { return orvs.preferredVav()->batteryLevel() >= 0; }, kWait));
    const std::uint64_t first = orvs.preferredMacAddress();
    EXPECT_GT(first, 0xFFFFFFFFull);

    // A stored armband that is not here, with flags of its own.
    const std::uint64_t away = 0x112233445566;
    PairedOrvs::instance().addArmband(away, vav::FirmwareVersion{1, 4, 9, 2});
    PairedOrvs::instance().setName(away, QStringLiteral("Desk Vav"));
    PairedOrvs::instance().setShowVavGestures(away, false);
    PairedOrvs::instance().setHideOverlayWhenLocked(away, true);
    ASSERT_EQ(model->rowCount(), 2);

    const Expected here[] = {
        {"name", QStringLiteral("Simulated Vav 0")},
        {"attached", true},
        {"attaching", false},
        {"connected", true},
        {"preferred", true},
        {"address", QVariant::fromValue<quint64>(first)},
        {"firmware", QStringLiteral("1.5.111.7")},
        {"firmwareDisplayString", QStringLiteral("1.5.111")},
        {"showVavGestures", true},
        {"hideOverlayWhenLocked", true},
        {"newItem", false},
        {"classifierType", 1u},
        {"hasCustomClassifier", true},
        {"batteryLevel", 44},
        {"batteryStatusString", QStringLiteral("medium")},
    };
    const Expected notHere[] = {
        {"name", QStringLiteral("Desk Vav")},
        {"attached", false},
        {"connected", false},
        {"preferred", false},
        {"address", QVariant::fromValue<quint64>(away)},
        {"firmware", QStringLiteral("1.4.9.2")},
        {"firmwareDisplayString", QStringLiteral("1.4.9")},
        {"showVavGestures", false},
        {"hideOverlayWhenLocked", true},
        {"newItem", false},
        {"classifierType", 0u},
        {"hasCustomClassifier", false},
        {"batteryLevel", -1},
        {"batteryStatusString", QStringLiteral("unknown")},
    };
    for (const Expected& e : here)
        EXPECT_EQ(roleValue(*model, 0, e.role), e.value) << "attached row, " << e.role;
    for (const Expected& e : notHere)
        EXPECT_EQ(roleValue(*model, 1, e.role), e.value) << "stored row, " << e.role;
    EXPECT_FALSE(model->data(model->index(0), Qt::DisplayRole).isValid()) << "only the list's own roles";
    EXPECT_FALSE(model->data(model->index(2), 257).isValid()) << "past the last row";

    // A stored armband without a version lists zeros.
    const std::uint64_t bare = 0x0000AABBCCDD;
    PairedOrvs::instance().addArmband(bare, vav::FirmwareVersion{});
    EXPECT_EQ(roleValue(*model, 2, "firmware").toString(), "0.0.0.0");
    EXPECT_EQ(roleValue(*model, 2, "firmwareDisplayString").toString(), "0.0.0");

    // Actions on an armband that is not here change nothing but the store.
    model->setName(away, QStringLiteral("Renamed"));
    EXPECT_EQ(roleValue(*model, 1, "name").toString(), "Desk Vav");
    EXPECT_FALSE(model->deepSleep(away));
    model->setAttached(0, true);
    EXPECT_FALSE(PairedOrvs::instance().isPaired(0));

    resets.clear();
    model->unpair(away);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(model->rowCount(), 2);
    EXPECT_EQ(roleValue(*model, 1, "address"), QVariant::fromValue<quint64>(bare));

    QSignalSpy selected(model.get(), &VavListModel::setSelectedIndex);
    model->selectMacAddress(bare);
    model->selectMacAddress(away);
    ASSERT_EQ(selected.count(), 1) << "nothing for an armband that is not paired";
    EXPECT_EQ(selected.at(0).at(0).toUInt(), 1u);
}

TEST_F(VavListModelTest, EachTriggerResetsOrRefreshesEveryRow)
{
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy changes(model.get(), &QAbstractItemModel::dataChanged);

    // Nothing to refresh in an empty list.
    orvs.setPreferredMacAddress(0);
    model->onClassifierChanged();
    EXPECT_EQ(changes.count(), 0);

    QVav* vav = pairFirst();
    ASSERT_TRUE(vav);
    const std::uint64_t mac = vav->macAddress();
    PairedOrvs::instance().addArmband(0x112233445566, vav::FirmwareVersion{1, 0, 0, 0});
    EXPECT_GE(resets.count(), 3) << "pairing started, the armband stored, pairing ended, one more stored";

    // Every refresh covers all rows, with no role list.
    const auto refreshedAllRows = [&](const char* trigger) {
        if (changes.isEmpty())
            return ::testing::AssertionFailure() << trigger << ": no refresh";
        for (const QList<QVariant>& args : changes) {
            const auto from = args.at(0).value<QModelIndex>();
            const auto to = args.at(1).value<QModelIndex>();
            const auto roles = args.at(2).value<QVector<int>>();
            if (from.row() != 0 || to.row() != model->rowCount() - 1 || !roles.isEmpty())
                return ::testing::AssertionFailure()
                       << trigger << ": rows " << from.row() << ".." << to.row() << ", " << roles.size() << " roles";
        }
        return ::testing::AssertionSuccess();
    };
    struct Trigger {
        const char* name;
        std::function<void()> pull;
        // When the trigger has taken effect; by default, the first refresh.
        std::function<bool()> settled = {};
        int resets = 0;
    };
    const Trigger refreshes[] = {
        {"store property", [&] { PairedOrvs::instance().setShowVavGestures(mac, false); }},
        {"register change", [&] { orvs.setPreferredMacAddress(mac); }},
        {"classifier slot", [&] { model->onClassifierChanged(); }},
        {"set classifier", [&] { model->setClassifier(mac, 0); }},
        {"battery", [&] { ASSERT_TRUE(answeredOk(dongle->command("battery 0 12"))); },
         [&] { return vav->batteryLevel() == 12; }},
    };
    for (const Trigger& t : refreshes) {
        resets.clear();
        changes.clear();
        t.pull();
        EXPECT_TRUE(eventually([&] { return !changes.isEmpty() && (!t.settled || t.settled()); }, kWait)) << t.name;
        EXPECT_TRUE(refreshedAllRows(t.name));
        EXPECT_EQ(resets.count(), 0) << t.name;
    }
    EXPECT_EQ(roleValue(*model, 0, "batteryLevel").toInt(), 12);
    EXPECT_EQ(roleValue(*model, 0, "batteryStatusString").toString(), "low");

    // The armband drops its link: a connection change. It goes to sleep so
    // that it stays away: a dropped link alone is taken up again at once, and
    // on a loaded machine both changes can land in one pass of the loop.
    changes.clear();
    ASSERT_TRUE(answeredOk(dongle->command("sleep 0")));
    EXPECT_TRUE(eventually([&] { return !vav->isConnected(); }, kWait));
    EXPECT_TRUE(refreshedAllRows("disconnect"));
    EXPECT_EQ(roleValue(*model, 0, "connected").toBool(), false);

    // Pairing on and off, and the stored count, reset the model.
    // (The hub announces a change of pairing once more as it starts over.)
    const Trigger resetters[] = {
        {"pairing starts", [&] { model->pairWithNewVav(); }, {}, 2},
        {"pairing stops", [&] { model->cancelPairingWithNewVav(); }, {}, 1},
        {"armband stored", [&] { PairedOrvs::instance().addArmband(0x0000AABBCCDD, vav::FirmwareVersion{}); }, {}, 1},
        {"armband forgotten", [&] { PairedOrvs::instance().removeArmband(0x0000AABBCCDD); }, {}, 1},
    };
    for (const Trigger& t : resetters) {
        resets.clear();
        t.pull();
        EXPECT_EQ(resets.count(), t.resets) << t.name;
    }
}

// The window's QML reads "address" from a row and passes it back: the value
// must survive the trip whole, as real addresses do not fit in 32 bits.
const char* const kRowsQml = R"(
import QtQml 2.12
import QtQml.Models 2.12
Instantiator {
    id: rows
    property var list
    model: list
    delegate: QtObject {
        property var address: model.address
        property string name: model.name
    }
    function act(row, what) {
        var a = rows.objectAt(row).address
        switch (what) {
        case "rename": list.setName(a, "Kitchen Vav"); return true
        case "vibrate": list.vibrate(a); return true
        case "sleep": return list.deepSleep(a)
        case "unpair": list.unpair(a); return true
        }
        return false
    }
}
)";

TEST_F(VavListModelTest, QmlActionsWithARowsAddressReachThatArmband)
{
    QVav* first = pairFirst();
    ASSERT_TRUE(first);
    const std::uint64_t firstMac = first->macAddress();
    const std::uint64_t secondMac =
        firstMac == dongle->armbandAddress(0) ? dongle->armbandAddress(1) : dongle->armbandAddress(0);
    const std::string secondIndex = secondMac == dongle->armbandAddress(0) ? "0" : "1";
    QPointer<QVav> second = attachSecond(secondMac);
    ASSERT_TRUE(second);
    ASSERT_EQ(model->rowCount(), 2);
    ASSERT_EQ(roleValue(*model, 1, "address").toULongLong(), secondMac);

    QQmlEngine engine;
    engine.rootContext()->setContextProperty("vav", second.data());
    QQmlComponent component(&engine);
    component.setData(kRowsQml, QUrl("qrc:/VavListModelTest.qml"));
    std::unique_ptr<QObject> rows(component.create());
    ASSERT_TRUE(rows) << component.errorString().toStdString();
    rows->setProperty("list", QVariant::fromValue<QObject*>(model.get()));
    ASSERT_EQ(rows->property("count").toInt(), 2);

    // QVav's own address reaches QML whole too.
    QQmlExpression viaQml(engine.rootContext(), nullptr, "vav.macAddress()");
    EXPECT_EQ(viaQml.evaluate().toULongLong(), secondMac);

    const auto act = [&](int row, const char* what) {
        QVariant result;
        EXPECT_TRUE(QMetaObject::invokeMethod(rows.get(), "act", Q_RETURN_ARG(QVariant, result),
                                              Q_ARG(QVariant, row), Q_ARG(QVariant, QString(what))));
        return result;
    };
    dongle->skipPending();
    EXPECT_TRUE(act(1, "rename").toBool());
    const auto hex = QByteArray("Kitchen Vav").toHex(' ').toStdString();
    EXPECT_TRUE(dongle->waitForLine(
        [&](const std::string& l) { return l.rfind("WRITE " + secondIndex + " ", 0) == 0 && l.find(hex) != std::string::npos; },
        kWait))
        << "the name reaches the second armband";
    EXPECT_TRUE(act(1, "vibrate").toBool());
    EXPECT_TRUE(dongle->waitForLine("COMMAND " + secondIndex + " ", kWait));

    EXPECT_TRUE(act(1, "sleep").toBool()) << "the armband took the command";
    EXPECT_TRUE(dongle->waitForLine("SLEEP " + secondIndex, kWait));

    EXPECT_TRUE(act(0, "unpair").toBool());
    EXPECT_FALSE(PairedOrvs::instance().isPaired(firstMac));
    EXPECT_TRUE(dongle->waitForLine("DISCONNECTED " + std::string(secondIndex == "0" ? "1" : "0"), kWait))
        << "the first armband let go";
    EXPECT_TRUE(eventually([&] { return !orvs.vavForMacAddress(firstMac); }, kWait));
}

// A user's store with 50 000 paired armbands, as a real file: the list reads
// it once for every row and role the views ask for (reading it for each
// value took the program minutes to start), events of the hub and the
// register refresh the rows without reading it, a stored change reads it
// once more, and a reset (the window opening) reads what the file says now.
TEST(VavListModelStoreTest, ManyPairedArmbandsAreReadFromTheStoreOnce)
{
    bridgetest::qtTestApp();
    storetest::freshSettings();
    constexpr int kArmbands = 50000;
    const auto mac = [](int row) { return storetest::pairedMac(row, kArmbands); };
    storetest::writePairedArmbandsFile(kArmbands);
    // Open for the test's life, as the program keeps it.
    const SettingsStore settings;
    const int perRead = storetest::SettingsReads::perSettingsObject();
    ASSERT_GT(perRead, 0) << "no read of the store can be counted";

    QHub hub; // never reset: nothing is attached, nothing pairs
    ActiveOrvs orvs;
    VavListModel model(hub, nullptr, orvs);
    storetest::SettingsReads reads;
    ASSERT_EQ(model.rowCount(), kArmbands);
    const QList<int> roles = model.roleNames().keys();
    // Stops at the first row that reads the store again: each read lists
    // every armband.
    for (int row = 0; row < kArmbands && reads.count() <= perRead; ++row) {
        for (const int role : roles)
            model.data(model.index(row), role);
    }
    EXPECT_EQ(reads.count(), perRead) << "one read of the store for all rows and roles";

    struct Expected {
        int row;
        const char* role;
        QVariant value;
    };
    const Expected rows[] = {
        {0, "address", QVariant::fromValue<quint64>(mac(0))},
        {0, "name", QStringLiteral("Vav 0")},
        {0, "firmware", QStringLiteral("1.5.0.7")},
        {0, "showVavGestures", false},
        {0, "hideOverlayWhenLocked", false},
        {0, "attached", false},
        {kArmbands - 1, "address", QVariant::fromValue<quint64>(mac(kArmbands - 1))},
        {kArmbands - 1, "name", QStringLiteral("Vav 49999")},
        {kArmbands - 1, "firmwareDisplayString", QStringLiteral("1.5.999")},
        {kArmbands - 1, "showVavGestures", true},
        {kArmbands - 1, "hideOverlayWhenLocked", true},
    };
    for (const Expected& e : rows)
        EXPECT_EQ(roleValue(model, e.row, e.role), e.value) << "row " << e.row << ", " << e.role;

    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy selected(&model, &VavListModel::setSelectedIndex);
    orvs.setPreferredMacAddress(mac(1));
    model.onClassifierChanged();
    model.selectMacAddress(mac(kArmbands - 1));
    EXPECT_EQ(changes.count(), 2);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toUInt(), uint(kArmbands - 1));
    EXPECT_EQ(reads.count(), perRead) << "the hub's and the register's events read no store";

    // The write looks the file up a few times itself.
    const int beforeChange = reads.count();
    PairedOrvs::instance().setName(mac(7), QStringLiteral("Renamed"));
    EXPECT_EQ(roleValue(model, 7, "name").toString(), "Renamed");
    EXPECT_EQ(changes.count(), 3);
    EXPECT_LE(reads.count() - beforeChange, 10 * perRead) << "the change and one read of the list";

    storetest::writePairedArmbandsFile(3);
    EXPECT_EQ(model.rowCount(), kArmbands) << "kept until a reset";
    model.reset();
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(roleValue(model, 2, "name").toString(), "Vav 2");
}

// A refused deep sleep reaches QML as false; a failing hub call stays inside
// the model, whichever action started it.
TEST(VavListModelFailureTest, RefusalsBecomeFalseOrADebugLineNeverAnException)
{
    bridgetest::qtTestApp();
    storetest::freshSettings();
    std::shared_ptr<bridgetest::FakeVavDevice::State> state;
    const std::uint64_t mac = 0x00C0FFEE0001;
    QVav refusing(nullptr, bridgetest::FakeVavDevice::make(mac, &state), vav::FirmwareVersion{1, 5, 0, 0});
    state->failures["deepSleep"] = bridgetest::FakeVavDevice::Failure::RuntimeError;
    state->failures["vibrate"] = bridgetest::FakeVavDevice::Failure::InvalidArgument;
    ActiveOrvs orvs;
    orvs.add(&refusing);
    PairedOrvs::instance().addArmband(mac, vav::FirmwareVersion{1, 5, 0, 0});

    QHub hub; // never reset: it has no hub library behind it, and every call is refused
    VavListModel model(hub, nullptr, orvs);

    QQmlEngine engine;
    engine.rootContext()->setContextProperty("list", &model);
    QQmlExpression sleep(engine.rootContext(), nullptr, QString("list.deepSleep(%1)").arg(mac));
    const QVariant slept = sleep.evaluate();
    EXPECT_FALSE(sleep.hasError()) << sleep.error().toString().toStdString();
    EXPECT_EQ(slept, QVariant(false));

    model.vibrate(mac);
    model.pairWithNewVav();
    model.cancelPairingWithNewVav();
    model.stopAttaching(mac);
    model.setAttached(mac, false); // the hub did not make this armband
    model.unpair(mac);
    EXPECT_FALSE(PairedOrvs::instance().isPaired(mac)) << "the store forgets it even so";
    EXPECT_EQ(model.rowCount(), 0);
}

} // namespace
