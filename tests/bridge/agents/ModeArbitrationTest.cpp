// Stream-mode arbitration: sets of requesters against the exact commands an
// armband receives; the SDK clients' EMG wish arriving from the server's
// thread; modes applied again when an armband connects.

#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "bridge/modes/ServerVavModeRequester.h"
#include "bridge/modes/VavModeInterpreter.h"
#include "bridge/modes/VavModeRequester.h"
#include "bridge/modes/ZiziduServerHooks.h"
#include "hub/server/zizidu_server.h"
#include "hub/vav/DeviceListener.h"
#include "tests/bridge/agents/FakeServerHooks.h"
#include "tests/bridge/support/FakeHubBackend.h"
#include "tests/bridge/support/FakeVavDevice.h"
#include "tests/bridge/support/QtTestApp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using bridgetest::FakeVavDevice;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// The armband under test answers to kMac. kOtherMac stands for one whose requests or wishes must
// leave the first untouched.
constexpr std::uint64_t kMac = 0x0000A1B2C3D4E5F6ULL;
constexpr std::uint64_t kOtherMac = 0x0000010203040506ULL;

// Modes a test sets, for one armband (others get priority 0).
struct Modes {
    // The highest value wins, but it has to be above 0 to replace the defaults.
    int priority;
    unsigned emg;
    // Decides which EMG command is expected: 0 gives setEmgMode(5) for the guide, while the
    // collector's 1000 gives setEmgModeWithParameter(1,1000).
    std::uint16_t parameter;
    unsigned imu;
    // Appears inverted on the device: false here is expected as setSleepMode(1), while the
    // defaults send setSleepMode(0).
    bool sleep;
    bool classifier;
    bool log;
};

// Answers the interpreter from one fixed row. Only the priority depends on which armband is asked
// about; the mode getters ignore their argument, so a row is kept away from other armbands by its
// priority of 0 alone.
class ScriptedModeRequester : public VavModeRequester {
public:
    ScriptedModeRequester(QVav* forVav, Modes modes)
        : forVav_(forVav)
        , modes_(modes)
    {
    }
    // Compares object addresses, not macs, so a second QVav with the same mac would still get 0.
    int priority(QVav* vav) const override { return vav == forVav_ ? modes_.priority : 0; }
    unsigned emgMode(QVav*) const override { return modes_.emg; }
    std::uint16_t emgModeParameter(QVav*) const override { return modes_.parameter; }
    unsigned imuMode(QVav*) const override { return modes_.imu; }
    bool allowSleep(QVav*) const override { return modes_.sleep; }
    bool classifierEnabled(QVav*) const override { return modes_.classifier; }
    bool logEnabled(QVav*) const override { return modes_.log; }

private:
    QVav* forVav_;
    Modes modes_;
};

// The order matters, because the tests match the recorded calls in sequence: EMG, IMU, sleep,
// classifier, log.
const std::vector<std::string> kDefaults = {"setEmgMode(0)", "setImuMode(1)", "setSleepMode(0)",
                                            "setClassifierMode(1)", "setLogMode(0)"};
// Differs from the defaults in the EMG command only, so a client's wish must leave the other four
// modes as they were.
const std::vector<std::string> kEmgWish = {"setEmgModeWithParameter(2,200)", "setImuMode(1)", "setSleepMode(0)",
                                           "setClassifierMode(1)", "setLogMode(0)"};

// The guide, the trainer and the data-collection window of the program, as
// their rows of modes.
const Modes kGuide{2, 5, 0, 3, false, true, false};
// Differs from the guide only in priority and classifier, so a classifier mode merged from both
// rows would show up as setClassifierMode(1).
const Modes kTrainer{3, 5, 0, 3, false, false, false};
// Shares priority 3 with the trainer but differs in EMG mode, parameter and log, which makes the
// winner of a tie visible in the commands.
const Modes kCollector{3, 1, 1000, 3, false, false, true};

struct ArbitrationCase {
    const char* name;
    // The order decides ties, so swapping two rows of equal priority changes the expected
    // commands.
    std::vector<Modes> requesters; // in registration order
    std::vector<std::string> expected;
};

// Gives each test a connected armband with an empty call log. The state is shared with the fake
// device, so a test can read the calls or script failures after the QVav has taken the device
// over. Requesters local to a test body are destroyed before the interpreter member.
class ModeArbitrationTest : public ::testing::Test {
protected:
    ModeArbitrationTest()
    {
        bridgetest::qtTestApp();
        vav = std::make_unique<QVav>(nullptr, FakeVavDevice::make(kMac, &state), vav::FirmwareVersion{1, 5, 1, 0});
        vav->setConnected(1);
        // Drops whatever connecting recorded, so that the exact matches below see only what
        // applyModes sends.
        state->calls.clear();
    }

    std::shared_ptr<FakeVavDevice::State> state;
    std::unique_ptr<QVav> vav;
    VavModeInterpreter interpreter;
};

TEST_F(ModeArbitrationTest, TheStrongestRequesterSetsAllFiveModes)
{
    const std::vector<ArbitrationCase> cases = {
        {"nobody asks: the defaults", {}, kDefaults},
        {"priority 0 never beats the defaults", {{0, 3, 0, 0, false, false, true}}, kDefaults},
        {"the guide", {kGuide},
         {"setEmgMode(5)", "setImuMode(3)", "setSleepMode(1)", "setClassifierMode(1)", "setLogMode(0)"}},
        {"the trainer over the guide, none of the guide's modes mixed in", {kGuide, kTrainer},
         {"setEmgMode(5)", "setImuMode(3)", "setSleepMode(1)", "setClassifierMode(0)", "setLogMode(0)"}},
        {"equal priorities: the first registered wins", {kCollector, kTrainer},
         {"setEmgModeWithParameter(1,1000)", "setImuMode(3)", "setSleepMode(1)", "setClassifierMode(0)",
          "setLogMode(1)"}},
    };
    for (const ArbitrationCase& c : cases) {
        // A new interpreter for each case keeps the requesters of earlier rows from competing. It
        // is declared before the requesters, so they are destroyed while it still exists.
        VavModeInterpreter fresh;
        std::vector<std::unique_ptr<ScriptedModeRequester>> requesters;
        for (const Modes& modes : c.requesters) {
            // The interpreter is handed a raw pointer; holding each requester in a unique_ptr
            // keeps that address valid when the vector grows.
            requesters.push_back(std::make_unique<ScriptedModeRequester>(vav.get(), modes));
            fresh.addRequester(requesters.back().get());
        }
        state->calls.clear();
        fresh.applyModes(vav.get());
        // Matches order and count as well as content. In the tie case both rows have priority 3,
        // and letting a later equal row win would give setEmgMode(5) instead of
        // setEmgModeWithParameter(1,1000).
        EXPECT_THAT(state->calls, ElementsAreArray(c.expected)) << c.name;
    }
}

TEST_F(ModeArbitrationTest, RequestsForAnotherArmbandDoNotApply)
{
    auto other = std::make_unique<QVav>(nullptr, FakeVavDevice::make(kOtherMac), vav::FirmwareVersion{});
    // Registered with priority 3 for the other armband, but it answers 0 for the one being
    // applied, so the defaults stay in force.
    ScriptedModeRequester trainerOfOther(other.get(), kTrainer);
    interpreter.addRequester(&trainerOfOther);
    interpreter.applyModes(vav.get());
    EXPECT_THAT(state->calls, ElementsAreArray(kDefaults));
}

TEST_F(ModeArbitrationTest, NothingIsSentToANullOrDisconnectedArmband)
{
    interpreter.applyModes(nullptr);
    vav->setDisconnected(2);
    // Cleared after the disconnect, so any call found later can only come from applyModes.
    state->calls.clear();
    interpreter.applyModes(vav.get());
    EXPECT_THAT(state->calls, IsEmpty());
}

TEST_F(ModeArbitrationTest, ARefusedSettingStopsTheRestWithoutReachingTheCaller)
{
    state->failures["setImuMode"] = FakeVavDevice::Failure::RuntimeError;
    EXPECT_NO_THROW(interpreter.applyModes(vav.get()));
    // The refused call is itself recorded, so the log ends with setImuMode(1); the sleep,
    // classifier and log commands must not follow it.
    EXPECT_THAT(state->calls, ElementsAre("setEmgMode(0)", "setImuMode(1)"));
}

TEST_F(ModeArbitrationTest, ADestroyedRequesterLeavesTheInterpreter)
{
    auto guide = std::make_unique<ScriptedModeRequester>(vav.get(), kGuide);
    interpreter.addRequester(guide.get());
    ASSERT_TRUE(interpreter.isRegistered(guide.get()));
    // The address is taken while the object is alive and serves afterwards only as a lookup key.
    const VavModeRequester* gone = guide.get();
    guide.reset();
    EXPECT_FALSE(interpreter.isRegistered(gone));
    interpreter.applyModes(vav.get());
    EXPECT_THAT(state->calls, ElementsAreArray(kDefaults));
}

// Records which thread sends the EMG mode.
class ThreadNotingDevice : public FakeVavDevice {
public:
    // The caller's thread variable is written through this pointer, so it must outlive the device.
    ThreadNotingDevice(std::shared_ptr<State> state, QThread** thread)
        : FakeVavDevice(std::move(state))
        , thread_(thread)
    {
    }
    void setEmgModeWithParameter(std::uint32_t mode, std::uint32_t parameter) override
    {
        *thread_ = QThread::currentThread();
        // Forwarded after the thread is noted, so the note is already in place once the call shows
        // up in the log. A plain setEmgMode does not update it.
        FakeVavDevice::setEmgModeWithParameter(mode, parameter);
    }
    QThread** thread_;
};

TEST_F(ModeArbitrationTest, AnSdkClientsEmgWishFromTheServerThreadReachesTheArmbandOnTheMainThread)
{
    QThread* sendingThread = nullptr;
    auto noted = std::make_shared<FakeVavDevice::State>();
    // The state is built by hand for the derived device, so it needs the mac by which the wish
    // will name this armband.
    noted->mac = kMac;
    QVav armband(nullptr, std::make_unique<ThreadNotingDevice>(noted, &sendingThread), vav::FirmwareVersion{});
    armband.setConnected(1);
    ActiveOrvs orvs;
    orvs.add(&armband);
    noted->calls.clear();

    agenttest::FakeServerHooks server;
    ServerVavModeRequester requester(server, interpreter, &orvs);
    // Firing an empty std::function would throw inside the I/O thread and end the process, so the
    // installation is checked first.
    ASSERT_TRUE(server.emg());

    // The handler carries only a mac. Whether EMG is wanted is read from the server through
    // isEmgRequested, so the answer has to be set before the handler fires.
    server.wantEmg(kMac, true);
    std::thread ioThread([&] {
        server.emg()(kMac);
        server.emg()(kOtherMac); // an armband the register does not know: nothing
    });
    // The main thread is blocked here, so a handler that waited for it to apply the modes would
    // deadlock; the work has to be left for later.
    ioThread.join();
    // Five calls make one full set of modes. The exact match that follows also catches extra
    // commands recorded by then, for instance from the unknown mac.
    ASSERT_TRUE(bridgetest::eventually([&] { return noted->calls.size() >= 5; }));
    EXPECT_THAT(noted->calls, ElementsAreArray(kEmgWish));
    // The pointer starts as null, so this also fails if the parameterised EMG command was never
    // sent.
    EXPECT_EQ(sendingThread, QThread::currentThread());

    // The client leaves: back to the defaults.
    noted->calls.clear();
    server.wantEmg(kMac, false);
    std::thread([&] { server.emg()(kMac); }).join();
    ASSERT_TRUE(bridgetest::eventually([&] { return noted->calls.size() >= 5; }));
    EXPECT_THAT(noted->calls, ElementsAreArray(kDefaults));
}

TEST_F(ModeArbitrationTest, AWishThatArrivesAfterTheRequesterWentIsDropped)
{
    ActiveOrvs orvs;
    orvs.add(vav.get());
    agenttest::FakeServerHooks server;
    std::function<void(std::uint64_t)> lateCall;
    {
        ServerVavModeRequester requester(server, interpreter, &orvs);
        // This copy outlives the requester, so calling it later must not touch the destroyed
        // object.
        lateCall = server.emg(); // a call the server's thread had already begun
        server.wantEmg(kMac, true);
    }
    EXPECT_FALSE(server.emg()) << "the handler must be withdrawn";
    std::thread([&] { lateCall(kMac); }).join();
    // Anything the late call posted is due now.
    QCoreApplication::processEvents();
    EXPECT_THAT(state->calls, IsEmpty());
}

// Modes are lost across a reconnect; a wish made while the armband was away
// must reach it when it comes back.
TEST_F(ModeArbitrationTest, ModesAreAppliedAgainWhenAnArmbandConnects)
{
    bridgetest::FakeHubScript script;
    QHub hub(script.factory());
    ASSERT_TRUE(hub.reset());
    // Set up before any connection is scripted, so the first connect is not missed.
    interpreter.followConnections(hub);
    ActiveOrvs orvs;
    agenttest::FakeServerHooks server;
    ServerVavModeRequester requester(server, interpreter, &orvs);
    // With orvs as the context object, Qt drops the connection when orvs is destroyed, so the
    // captured reference is not used after that.
    QObject::connect(&hub, &QHub::attached, &orvs, [&](QVav& v) { orvs.add(&v); });

    vav::Vav* band = bridgetest::FakeHubScript::vav(0);
    const std::uint64_t mac = bridgetest::FakeHubScript::macOf(band);
    // The handler is never fired in this test, so the wish can reach the armband only by being
    // looked up when the modes are applied on connect.
    server.wantEmg(mac, true); // asked for before the armband is there
    script.queue([band](vav::DeviceListener& d, vav_direct::DirectListener&) {
        d.onPair(band, 1, vav::FirmwareVersion{1, 5, 1, 0});
        d.onConnect(band, 2, vav::FirmwareVersion{1, 5, 1, 0});
    });
    auto device = [&] { return script.deviceState(0); };
    ASSERT_TRUE(bridgetest::eventually([&] {
        const auto& calls = device()->calls;
        // The log mode is the last command of a set, so once it is recorded the four before it are
        // there too.
        return std::count(calls.begin(), calls.end(), "setLogMode(0)") >= 1;
    }));
    std::vector<std::string> modes;
    for (const std::string& call : device()->calls) {
        // Searching backwards from position 0 can match only at the start, so this keeps calls
        // whose name begins with "set" and leaves out other device traffic.
        if (call.rfind("set", 0) == 0)
            modes.push_back(call);
    }
    EXPECT_THAT(modes, ElementsAreArray(kEmgWish));

    // A reconnect sends them again.
    device()->calls.clear();
    script.queue([band](vav::DeviceListener& d, vav_direct::DirectListener&) {
        d.onDisconnect(band, 3);
        d.onConnect(band, 4, vav::FirmwareVersion{1, 5, 1, 0});
    });
    ASSERT_TRUE(bridgetest::eventually([&] {
        const auto& calls = device()->calls;
        return std::count(calls.begin(), calls.end(), "setLogMode(0)") >= 1;
    }));
    // Looser than the first check: other calls and any order are accepted, since the log is not
    // filtered here. The wish was not repeated; it still stands in the server.
    EXPECT_THAT(device()->calls, ::testing::IsSupersetOf(kEmgWish));
}

// The server's own C interface behind the hooks: handlers go in and come out
// again, and a client count is read.
TEST(ZiziduServerHooksTest, InstallsAndWithdrawsHandlersOnARealServer)
{
    bridgetest::qtTestApp();
    zizidu_server_t server = nullptr;
    char* error = nullptr;
    ASSERT_EQ(zizidu_server_create(&server, &error), 0);
    {
        // The inner scope makes the requester and then the hooks go away before the server is
        // destroyed, so handlers are withdrawn while the handle is still valid.
        ZiziduServerHooks hooks(server);
        VavModeInterpreter interpreter;
        ActiveOrvs orvs;
        ServerVavModeRequester requester(hooks, interpreter, &orvs);
        EXPECT_EQ(hooks.connectionCount(), 0u);
        QVav loose(nullptr, FakeVavDevice::make(kMac), vav::FirmwareVersion{});
        EXPECT_FALSE(hooks.isEmgRequested(loose));
    }
    EXPECT_EQ(zizidu_server_destroy(server, &error), 0);

    // A non-null error text becomes an exception, while null means success. The text is passed as
    // a heap copy that the test does not free itself.
    EXPECT_THROW(throwOnServerError(strdup("zizidu_server: broken")), std::runtime_error);
    EXPECT_NO_THROW(throwOnServerError(nullptr));
    // Constructing the hooks without a server is accepted; the failure surfaces as an exception
    // once a handler is installed.
    ZiziduServerHooks noServer(nullptr);
    EXPECT_THROW(noServer.setActivityHandler([] {}), std::runtime_error);
}

} // namespace
