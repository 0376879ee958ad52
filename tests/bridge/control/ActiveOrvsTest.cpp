// The register of active armbands, the handler that keeps it in step with the
// hub, and the followers that rebind when the preferred armband changes.
// Order of signals is the contract here, so every case checks one shared log.

#include "bridge/control/ActiveOrvs.h"
#include "bridge/control/ArmbandFollower.h"
#include "bridge/hub/QVav.h"
#include "tests/bridge/support/ActiveOrvsKeeper.h"
#include "tests/bridge/support/FakeVavDevice.h"
#include "tests/bridge/support/QtTestApp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTimer>

#include <memory>
#include <string>
#include <vector>

using bridgetest::FakeVavDevice;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Two different nonzero addresses. Zero is kept free because the register uses it to mean that no
// armband is preferred.
constexpr std::uint64_t kMacA = 0x0000A1;
constexpr std::uint64_t kMacB = 0x0000B2;

// The preferred armband may be null, which the log shows as "preferred(null)".
QString nameOf(QVav* vav)
{
    return vav ? vav->objectName() : QStringLiteral("null");
}

// Both signals write to one log, so a test can check their order relative to each other and not
// just their counts. The lambdas run directly inside the emit, so the log is complete as soon as a
// register call returns and no event loop is needed.
class ActiveOrvsTest : public ::testing::Test {
protected:
    ActiveOrvsTest()
    {
        bridgetest::qtTestApp();
        QObject::connect(&orvs, &ActiveOrvs::preferredVavChanged,
                         [this](QVav* vav) { log.push_back("preferred(" + nameOf(vav).toStdString() + ")"); });
        QObject::connect(&orvs, &ActiveOrvs::changed, [this] { log.push_back("changed"); });
    }

    // The QVav is owned by the test, so a test can destroy it.
    std::unique_ptr<QVav> makeVav(const char* name, std::uint64_t mac, bool connected = false)
    {
        auto vav = std::make_unique<QVav>(nullptr, FakeVavDevice::make(mac), vav::FirmwareVersion{});
        vav->setObjectName(QString::fromLatin1(name));
        if (connected)
            vav->setConnected(1);
        return vav;
    }

    ActiveOrvs orvs;
    std::vector<std::string> log;
};

// The first armband is preferred even though it is not connected. The preference is announced
// before either "changed".
TEST_F(ActiveOrvsTest, FirstAddBecomesPreferredThenChangedTwice)
{
    auto a = makeVav("A", kMacA);
    orvs.add(a.get());
    EXPECT_THAT(log, ElementsAre("preferred(A)", "changed", "changed"));
    EXPECT_EQ(orvs.preferredVav(), a.get());
    EXPECT_TRUE(orvs.isPreferred(kMacA));
}

// The second object shares A's address while A is still alive, so the lookup keeps returning A.
// With no new preference there is a single "changed", against three entries for a first add.
TEST_F(ActiveOrvsTest, AddingAListedMacKeepsTheOldEntryAndStillEmitsChanged)
{
    auto a = makeVav("A", kMacA);
    auto again = makeVav("A2", kMacA);
    orvs.add(a.get());
    log.clear();
    orvs.add(again.get());
    EXPECT_THAT(log, ElementsAre("changed"));
    EXPECT_EQ(orvs.vavForMacAddress(kMacA), a.get());
}

TEST_F(ActiveOrvsTest, AddingUnderTheMacOfADeadArmbandReplacesIt)
{
    auto old = makeVav("old", kMacA);
    orvs.add(old.get());
    // Destroying the armband does not take its address out of the register. The entry stays
    // preferred but reads as null, and that is why the next add under the same address may replace
    // it, unlike an add over a living armband.
    old.reset();
    EXPECT_EQ(orvs.preferredVav(), nullptr) << "a destroyed QVav reads as null although its MAC is preferred";
    EXPECT_TRUE(orvs.isPreferred(kMacA));

    auto fresh = makeVav("fresh", kMacA);
    orvs.add(fresh.get());
    EXPECT_EQ(orvs.vavForMacAddress(kMacA), fresh.get());
    EXPECT_EQ(orvs.preferredVav(), fresh.get());
}

TEST_F(ActiveOrvsTest, RemovingThePreferredReChoosesOnlyAConnectedArmband)
{
    auto a = makeVav("A", kMacA);
    auto b = makeVav("B", kMacB);
    orvs.add(a.get());
    orvs.add(b.get());
    log.clear();

    // B is listed but not connected, so it is passed over and the preferred address falls back to
    // 0.
    orvs.remove(kMacA);
    EXPECT_THAT(log, ElementsAre("preferred(null)", "changed", "changed")) << "B is not connected";
    EXPECT_EQ(orvs.preferredMacAddress(), 0u);
    EXPECT_TRUE(orvs.isPreferred(0));

    b->setConnected(2);
    // Setting address 0 does not leave the preference empty when a connected armband is listed: B,
    // connected one line earlier, is taken.
    orvs.setPreferredMacAddress(0);
    EXPECT_EQ(orvs.preferredVav(), b.get());
}

TEST_F(ActiveOrvsTest, RemovingAnUnlistedMacOnlyEmitsChanged)
{
    orvs.remove(kMacB);
    EXPECT_THAT(log, ElementsAre("changed"));
    EXPECT_EQ(orvs.vavForMacAddress(0), nullptr);
    EXPECT_EQ(orvs.vavForMacAddress(kMacB), nullptr);
}

// A is connected here, yet clearing must not choose it again. The log ends with null as the only
// preference announced.
TEST_F(ActiveOrvsTest, ClearEmptiesAndAnnouncesNoPreferredArmband)
{
    auto a = makeVav("A", kMacA, true);
    orvs.add(a.get());
    log.clear();
    orvs.clear();
    EXPECT_THAT(log, ElementsAre("preferred(null)", "changed", "changed"));
    EXPECT_THAT(orvs.orvs(), IsEmpty());
}

// The hub's signals drive the register through the event handler.
TEST_F(ActiveOrvsTest, EventHandlerFollowsAttachConnectDisconnectAndReset)
{
    bridgetest::ActiveOrvsKeeper handler(orvs);
    auto a = makeVav("A", kMacA);
    auto b = makeVav("B", kMacB);
    std::shared_ptr<FakeVavDevice::State> stateB;
    b = std::make_unique<QVav>(nullptr, FakeVavDevice::make(kMacB, &stateB), vav::FirmwareVersion{});
    b->setObjectName("B");

    handler.onAttached(*a);
    handler.onAttached(*b);
    EXPECT_EQ(orvs.preferredVav(), a.get()) << "the first attached armband is preferred at once";

    // A disconnects (never having connected) while B connects: B takes over.
    b->setConnected(5);
    handler.onConnected(*b);
    EXPECT_EQ(orvs.preferredVav(), a.get()) << "a preferred armband exists, so a connect changes nothing";
    handler.onDisconnected(*a);
    EXPECT_EQ(orvs.preferredVav(), b.get());

    // Polling of the signal strength starts with the connect.
    EXPECT_TRUE(b->findChild<QTimer*>("rssiTimer")->isActive());

    // A was never connected, so it cannot take over when B goes and nothing is preferred.
    handler.onDetached(*b);
    EXPECT_EQ(orvs.vavForMacAddress(kMacB), nullptr);
    EXPECT_EQ(orvs.preferredVav(), nullptr);

    handler.onWillReset();
    EXPECT_THAT(orvs.orvs(), IsEmpty());
}

// Counts how often the base class asks for connections and records the poses that arrive. Passing
// the connection to storeConnection lets the base cut it on the next rebind; otherwise poses from
// the former armband would still be recorded.
class Follower : public ArmbandFollower {
public:
    void connectVavSignals() override
    {
        ++connects;
        storeConnection(
            connect(vav(), &QVav::poseChanged, this, [this](uint64_t, uint pose) { poses.push_back(pose); }));
    }
    int connects = 0;
    std::vector<uint> poses;
};

TEST(ArmbandFollowerTest, RebindingCutsTheOldConnectionsEveryTime)
{
    bridgetest::qtTestApp();
    auto a = std::make_unique<QVav>(nullptr, FakeVavDevice::make(kMacA), vav::FirmwareVersion{});
    auto b = std::make_unique<QVav>(nullptr, FakeVavDevice::make(kMacB), vav::FirmwareVersion{});
    Follower follower;

    follower.setVav(a.get());
    // Binding the same armband again runs connectVavSignals again. Had the first connection
    // survived, the single emit below would record pose 1 twice.
    follower.setVav(a.get()); // the same armband again: still exactly one connection
    Q_EMIT a->poseChanged(1, 1);
    EXPECT_THAT(follower.poses, ElementsAre(1u));

    follower.setVav(b.get());
    Q_EMIT a->poseChanged(2, 2);
    Q_EMIT b->poseChanged(3, 3);
    EXPECT_THAT(follower.poses, ElementsAre(1u, 3u));

    follower.setVav(nullptr);
    Q_EMIT b->poseChanged(4, 4);
    EXPECT_THAT(follower.poses, ElementsAre(1u, 3u));
    // The three calls come from binding A twice and B once; the null binding adds none.
    EXPECT_EQ(follower.connects, 3) << "null is followed without connecting";

    follower.setVav(b.get());
    b.reset();
    EXPECT_EQ(follower.vav(), nullptr) << "a destroyed armband reads as null";
}

} // namespace
