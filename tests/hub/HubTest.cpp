#include "hub/Hub.h"
#include "hub/common/RuntimeError.h"
#include "hub/gatt/Attributes.h"
#include "tests/hub/support/EventCollector.h"
#include "tests/hub/support/Eventually.h"
#include "tests/hub/support/FakeContext.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using namespace zizidu;
using hubtest::EventCollector;
using hubtest::eventually;
using hubtest::FakeContext;
using hubtest::typesOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::uint64_t kA = 0x0453005E0000ull;
constexpr std::uint64_t kB = 0x0753005E0000ull;

// A hub on a fake transport whose reads answer like a 1.5.0 armband with
// unlock pose fingers spread.
class HubTest : public ::testing::Test {
protected:
    HubTest()
    {
        Bytes info(20, 0);
        info[6] = 4;
        context->answerReads(0x17, {1, 0, 5, 0, 0, 0, 2, 0});
        context->answerReads(0x15, info);
        context->answerReads(0x03, {'V'});
    }

    void start(std::chrono::milliseconds connectTimeout = std::chrono::seconds(5))
    {
        Hub::Options options;
        options.context = std::move(owned);
        options.logSink = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex);
            logLines.push_back(line);
        };
        options.connectTimeout = connectTimeout;
        hub = std::make_unique<Hub>("", std::move(options));
        collector = std::make_unique<EventCollector>(*hub);
        context->push(libble::Event::hostConnected());
        ASSERT_GE(collector->waitForType(zizidu_event_dongle_connected), 0);
    }

    // Connects armband `address` on `connection` and waits until it is ready.
    ArmbandSession& connect(std::uint64_t address, std::uint8_t connection)
    {
        const std::size_t from = collector->events().size();
        context->push(libble::Event::connected(connection, address));
        const long index = collector->waitForType(zizidu_event_connected, from);
        EXPECT_GE(index, 0);
        return *ArmbandSession::fromHandle(collector->events().at(std::size_t(index)).vav());
    }

    void data(std::uint8_t connection, std::uint16_t handle, const Bytes& bytes)
    {
        context->push(libble::Event::attributeValue(connection, handle, bytes.data(), bytes.size()));
    }

    bool logged(const std::string& line)
    {
        return eventually([&] {
            std::lock_guard<std::mutex> lock(logMutex);
            return std::find(logLines.begin(), logLines.end(), line) != logLines.end();
        });
    }

    void TearDown() override
    {
        if (collector)
            collector->stop();
        hub.reset();
    }

    std::unique_ptr<FakeContext> owned = std::make_unique<FakeContext>();
    FakeContext* context = owned.get();
    std::mutex logMutex;
    std::vector<std::string> logLines;
    std::unique_ptr<Hub> hub;
    std::unique_ptr<EventCollector> collector;
};

TEST_F(HubTest, StartsTheDongleSearchAndPairsByAddress)
{
    start();
    EXPECT_EQ(context->calls().front(), "init-host");
    hub->pairByAddress(kA);
    EXPECT_EQ(context->calls().back(), "connect 0453005e0000");

    ArmbandSession& session = connect(kA, 3);
    EXPECT_EQ(session.address(), kA);
    EXPECT_THAT(typesOf(collector->events()),
                ElementsAre(zizidu_event_dongle_connected, zizidu_event_paired, zizidu_event_connected));
    EXPECT_TRUE(eventually([&] { return hub->pairing().mode() == PairingManager::Mode::None; }));

    // Poses go through the session on its connection; policy none lets them pass.
    hub->setLockingPolicy(Hub::kLockingPolicyNone);
    data(3, 0x23, {3, 1, 0});
    EXPECT_GE(collector->waitForType(zizidu_event_pose), 0);
}

TEST_F(HubTest, TransportFailureWhileHandlingAnEventIsLoggedAndTheHubGoesOn)
{
    start();
    connect(kA, 0);
    context->refuse("write");
    data(0, 0x23, {3, 4, 0}); // the unlock pose: the unlock frame is refused
    data(0, 0x11, {55});

    EXPECT_TRUE(logged("zizidu: error: refused: write 0 0x19 0a 01 01"));
    const long battery = collector->waitForType(zizidu_event_battery_level);
    ASSERT_GE(battery, 0);
    EXPECT_EQ(collector->events()[std::size_t(battery)].batteryLevel(), 55);
}

TEST_F(HubTest, EventsForUnknownConnectionsAreIgnored)
{
    start();
    data(9, 0x11, {1});
    context->push(libble::Event::disconnected(9));
    context->push(libble::Event::rssiReading(9, -50));
    connect(kA, 0);
    context->push(libble::Event::rssiReading(0, -50));
    ASSERT_GE(collector->waitForType(zizidu_event_rssi), 0);
    EXPECT_THAT(typesOf(collector->events()), ElementsAre(zizidu_event_dongle_connected, zizidu_event_paired,
                                                          zizidu_event_connected, zizidu_event_rssi));
}

TEST_F(HubTest, LosingTheDongleDisconnectsEverySessionThenReportsIt)
{
    start();
    connect(kA, 0);
    connect(kB, 1);
    const std::size_t from = collector->events().size();
    context->push(libble::Event::hostDisconnected());
    ASSERT_GE(collector->waitForType(zizidu_event_dongle_disconnected, from), 0);
    EXPECT_THAT(typesOf(collector->events(), from),
                ElementsAre(zizidu_event_disconnected, zizidu_event_disconnected, zizidu_event_dongle_disconnected));
}

TEST_F(HubTest, UnpairIsRefusedWhilePairing)
{
    start();
    ArmbandSession& session = connect(kA, 0);
    hub->pairAny(1);
    try {
        hub->unpair(session);
        ADD_FAILURE() << "unpaired while pairing";
    } catch (const zizidu_common::RuntimeError& e) {
        EXPECT_STREQ(e.what(), "Cannot unpair while pairing");
    }
    EXPECT_TRUE(session.isPaired());
    hub->stopPairing();
    hub->unpair(session);
    EXPECT_FALSE(session.isPaired());
}

TEST_F(HubTest, ConnectionWhoseReadsAreNeverAnsweredIsDropped)
{
    context->forgetReads(); // like a peripheral without the armband's attributes
    start(std::chrono::milliseconds(50));
    FakeContext* fake = context;
    context->push(libble::Event::connected(2, kA));
    EXPECT_TRUE(eventually([&] {
        const auto calls = fake->calls();
        return std::find(calls.begin(), calls.end(), "disconnect 2") != calls.end();
    }));
    EXPECT_TRUE(logged("zizidu: warning: dropping the connection of vav 00-00-5e-00-53-04: its connect-time reads "
                       "were not answered"));
}

// An idle hub must not poll its transport: with nothing timed, the worker
// stays in one transport run and handles whatever arrives inside it.
TEST_F(HubTest, IdleWorkerHandlesEventsInsideOneTransportRun)
{
    start();
    const int runsAtStart = context->runCalls();
    data(9, 0x11, {1});
    context->push(libble::Event::rssiReading(9, -50));
    const std::size_t from = collector->events().size();
    context->push(libble::Event::hostDisconnected());
    ASSERT_GE(collector->waitForType(zizidu_event_dongle_disconnected, from), 0);
    EXPECT_EQ(runsAtStart, 1);
    EXPECT_EQ(context->runCalls(), 1);
}

// The sleeping worker still wakes for what is timed: a transport step that
// failed while handling an event is retried after the retry delay although
// no further event comes.
TEST_F(HubTest, SleepingWorkerRetriesAFailedStepWithoutAnyEvent)
{
    start();
    hub->pairAny(1);
    context->refuse("connect");
    context->push(libble::Event::scanResult(kA, gatt::kArmbandServiceUuid, -30));
    EXPECT_TRUE(logged("zizidu: error: refused: connect 0453005e0000"));
    // The retry resumes pairing with any armband: a second scan.
    EXPECT_TRUE(eventually([&] {
        const auto calls = context->calls();
        return std::count(calls.begin(), calls.end(), "scan") == 2;
    }));
}

// With a transport that has a reader thread, a record made outside the hub's
// work (an unpair's, on the caller's thread) is handed on by that thread when
// it is asked to; when it cannot be (the worker holds the work, or the
// worker's run is still handing out a batch), the worker must hand it on
// before it sleeps. The worker is held at each such moment while the record
// is made, then let go: nothing else is timed, so a record left behind would
// wait for good.
enum class WorkerHeld {
    // In the listener, with the work.
    InTheListener,
    // After its last event, with the work let go and the batch still open.
    AfterItsEvent,
};

class HubReaderTest : public HubTest, public ::testing::WithParamInterface<WorkerHeld> {
protected:
    // The listener; with `holdOnDisconnected`, it holds the thread that
    // hands it the armband's disconnected record until release().
    void listen(bool holdOnDisconnected)
    {
        collector->stop();
        hub->setDeliveryHandler([this, holdOnDisconnected](const Event& record) {
            std::unique_lock<std::mutex> lock(mutex);
            delivered.push_back(record.type());
            changed.notify_all();
            if (holdOnDisconnected && record.type() == zizidu_event_disconnected && !released) {
                holding = true;
                changed.notify_all();
                changed.wait(lock, [this] { return released; });
            }
            return true;
        });
    }

    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
        }
        changed.notify_all();
        context->resumeRun();
    }

    template <typename Predicate>
    bool waitUntil(Predicate predicate)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), predicate);
    }

    void TearDown() override
    {
        release();
        HubTest::TearDown();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<zizidu_event_type_t> delivered;
    bool holding = false;
    bool released = false;
};

TEST_P(HubReaderTest, RecordMadeOnAnotherThreadReachesTheListenerWhereverTheWorkerIs)
{
    context->startReader();
    // Nothing timed while the record waits: the connect check an hour away.
    start(std::chrono::hours(1));
    ArmbandSession& session = connect(kA, 1);
    const bool inTheListener = GetParam() == WorkerHeld::InTheListener;
    listen(inTheListener);
    ASSERT_TRUE(context->waitForReaderIdle());

    // The worker handles the armband's loss (no reader pass is under way).
    if (!inTheListener)
        context->pauseRunAfterNextEvent();
    context->push(libble::Event::disconnected(1));
    if (inTheListener)
        ASSERT_TRUE(waitUntil([this] { return holding; }));
    else
        ASSERT_TRUE(context->waitUntilRunPaused());

    // A paired armband no longer connected reports its unpair at once, from
    // this thread; the reader's pass for it is over before the worker goes on.
    hub->unpair(session);
    ASSERT_TRUE(context->waitForReaderIdle());
    release();

    EXPECT_TRUE(waitUntil([this] {
        return std::find(delivered.begin(), delivered.end(), zizidu_event_unpaired) != delivered.end();
    }));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_THAT(delivered, ElementsAre(zizidu_event_disconnected, zizidu_event_unpaired));
}

INSTANTIATE_TEST_SUITE_P(WorkerHeld, HubReaderTest,
                         ::testing::Values(WorkerHeld::InTheListener, WorkerHeld::AfterItsEvent),
                         [](const ::testing::TestParamInfo<WorkerHeld>& info) {
                             return info.param == WorkerHeld::InTheListener ? "InTheListener" : "AfterItsEvent";
                         });

TEST(HubConstructionTest, TransportThatCannotStartFailsConstruction)
{
    auto context = std::make_unique<FakeContext>();
    context->refuse("init-host /dev/nowhere");
    Hub::Options options;
    options.context = std::move(context);
    options.host.kind = HostChoice::Kind::DonglePort;
    options.host.port = "/dev/nowhere";
    EXPECT_THROW(Hub("", std::move(options)), std::runtime_error);
}

} // namespace
