// The whole hub on the real dongle transport, opened on the simulated
// dongle's pseudo-terminal by its port name.

#include "common/Handoffs.h"
#include "hub/Hub.h"
#include "hub/gatt/VibrationPattern.h"
#include "hub/zizidu.h"
#include "tests/hub/support/EventCollector.h"
#include "tests/tools/support/SimulatedDongle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace zizidu;
using namespace std::chrono_literals;
using hubtest::EventCollector;
using hubtest::typesOf;
using vavtest::SimulatedDongle;
using ::testing::ElementsAre;

namespace {

// Generous for sanitizer builds on a loaded machine; only a failing test
// waits this long.
constexpr auto kWait = 20s;

class HubDongleSimTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> arguments)
    {
        dongle.emplace(std::move(arguments));
        Hub::Options options;
        options.host.kind = HostChoice::Kind::DonglePort;
        options.host.port = dongle->port();
        hub = std::make_unique<Hub>("", std::move(options));
        collector = std::make_unique<EventCollector>(*hub);
        ASSERT_GE(collector->waitForType(zizidu_event_dongle_connected, 0, kWait), 0);
    }

    ArmbandSession& pairOne()
    {
        hub->pairAny(1);
        const long index = collector->waitForType(zizidu_event_connected, 0, kWait);
        EXPECT_GE(index, 0);
        return *ArmbandSession::fromHandle(collector->events().at(std::size_t(index)).vav());
    }

    // The index of the first record of `type` from `from` on.
    long next(zizidu_event_type_t type, std::size_t from)
    {
        return collector->waitForType(type, from, kWait);
    }

    bool simSaw(const std::string& line) { return dongle->waitForLine(line, kWait).has_value(); }

    void TearDown() override
    {
        if (collector)
            collector->stop();
        hub.reset();
        dongle.reset();
    }

    std::optional<SimulatedDongle> dongle;
    std::unique_ptr<Hub> hub;
    std::unique_ptr<EventCollector> collector;
};

TEST_F(HubDongleSimTest, PairStreamPoseLockUnlockAndDisconnect)
{
    start({"--armbands", "1", "--fault", "unlock-ms=600000"});
    ArmbandSession& vav = pairOne();
    EXPECT_EQ(vav.address(), dongle->armbandAddress(0));
    EXPECT_EQ(vav.name(), "Simulated Vav 0");
    EXPECT_THAT(typesOf(collector->events()),
                ElementsAre(zizidu_event_dongle_connected, zizidu_event_paired, zizidu_event_connected));
    EXPECT_TRUE(simSaw("COMMAND 0 01 03 00 01 01"));
    EXPECT_GE(next(zizidu_event_orientation, 0), 0) << "IMU data streams by default";

    ASSERT_EQ(dongle->command("sync 0 right"), "OK sync");
    ASSERT_GE(next(zizidu_event_arm_synced, 0), 0);

    // Locked under the standard policy: a fist is held back, the unlock pose
    // unlocks, and from then on poses pass.
    const std::size_t beforePoses = collector->events().size();
    ASSERT_EQ(dongle->command("pose 0 fist"), "OK pose");
    ASSERT_EQ(dongle->command("pose 0 fingersSpread"), "OK pose");
    EXPECT_TRUE(simSaw("COMMAND 0 0a 01 01"));
    const long unlocked = next(zizidu_event_unlocked, beforePoses);
    ASSERT_GE(unlocked, 0);
    const std::vector<Event> untilUnlocked = collector->events();
    for (std::size_t i = beforePoses; i < std::size_t(unlocked); ++i)
        EXPECT_NE(untilUnlocked[i].type(), zizidu_event_pose) << "a locked pose got through";
    ASSERT_EQ(dongle->command("pose 0 fist"), "OK pose");
    const long pose = next(zizidu_event_pose, std::size_t(unlocked));
    ASSERT_GE(pose, 0);
    EXPECT_EQ(collector->events()[std::size_t(pose)].firstWord(), 1);

    // Commands reach the armband byte for byte.
    vav.lock();
    EXPECT_TRUE(simSaw("COMMAND 0 0a 01 00"));
    const long locked = next(zizidu_event_locked, std::size_t(pose));
    ASSERT_GE(locked, 0);
    vav.unlock(1);
    EXPECT_TRUE(simSaw("COMMAND 0 0a 01 02"));
    ASSERT_GE(next(zizidu_event_unlocked, std::size_t(locked)), 0);
    gatt::VibrationPattern pattern;
    pattern.addStep(300, 200);
    pattern.addStep(100, 50);
    vav.vibrateWithPattern(pattern);
    EXPECT_TRUE(simSaw("COMMAND 0 07 12 2c 01 c8 64 00 32 00 00 00 00 00 00 00 00 00 00 00 00"));

    // The armband drops its link: the hub takes back what it reported, in
    // order, and connects to the paired armband again.
    const std::size_t beforeDrop = collector->events().size();
    ASSERT_EQ(dongle->command("disconnect 0"), "OK disconnect");
    const long disconnected = next(zizidu_event_disconnected, beforeDrop);
    ASSERT_GE(disconnected, 0);
    std::vector<zizidu_event_type_t> undone;
    const std::vector<Event> events = collector->events();
    for (std::size_t i = beforeDrop; i <= std::size_t(disconnected); ++i) {
        const Event& e = events[i];
        if (e.type() != zizidu_event_orientation && e.type() != zizidu_event_rssi)
            undone.push_back(e.type());
        if (e.type() == zizidu_event_pose) {
            EXPECT_EQ(e.firstWord(), 0xFFFF);
        }
    }
    EXPECT_THAT(undone, ElementsAre(zizidu_event_pose, zizidu_event_locked, zizidu_event_arm_unsynced,
                                    zizidu_event_disconnected));
    const long reconnected = next(zizidu_event_connected, std::size_t(disconnected));
    ASSERT_GE(reconnected, 0);
    const auto again = typesOf(collector->events(), std::size_t(disconnected));
    EXPECT_EQ(std::count(again.begin(), again.end(), zizidu_event_paired), 0) << "a paired armband paired again";
}

TEST_F(HubDongleSimTest, HighRateEmgSamplesArriveInOrder)
{
    start({"--armbands", "1"});
    ArmbandSession& vav = pairOne();
    vav.setEmgMode(2, 1000);
    EXPECT_TRUE(simSaw("MODE 0 emg=2"));

    // Sensor 0 carries the sample number modulo 256.
    std::vector<int> numbers;
    ASSERT_TRUE(collector->waitUntil(
        [&](const std::vector<Event>& events) {
            numbers.clear();
            for (const Event& e : events)
                if (e.type() == zizidu_event_emg)
                    numbers.push_back(std::uint8_t(e.emg(0)));
            return numbers.size() >= 40;
        },
        kWait));
    for (std::size_t i = 1; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], (numbers[i - 1] + 1) % 256) << "at sample " << i;
}

} // namespace

// A data stream the hub does not deliver is dropped as the transport reads
// it, so that it costs no hand-off; the events that carry state still come.
// The window is the armband's own: from its "unlocked" to the "locked" it
// sends 400 ms later, IMU data streams all along.
TEST_F(HubDongleSimTest, StreamsNotDeliveredAreDroppedWhileStateStillComes)
{
    start({"--armbands", "1", "--fault", "unlock-ms=400"});
    pairOne();
    ASSERT_GE(next(zizidu_event_orientation, 0), 0);
    ASSERT_EQ(dongle->command("sync 0 right"), "OK sync");
    ASSERT_GE(next(zizidu_event_arm_synced, 0), 0);

    const struct {
        const char* what;
        std::uint32_t streams;
        bool imuDelivered;
    } rows[] = {
        {"no stream", 0, false},
        {"every stream", zizidu_stream_all, true},
        {"EMG only", zizidu_stream_emg, false},
        {"IMU again", zizidu_stream_imu, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        hub->setDeliveredStreams(row.streams);
        const std::size_t from = collector->events().size();
        ASSERT_EQ(dongle->command("pose 0 rest"), "OK pose");
        ASSERT_EQ(dongle->command("pose 0 fingersSpread"), "OK pose");
        const long unlocked = next(zizidu_event_unlocked, from);
        ASSERT_GE(unlocked, 0);
        const long locked = next(zizidu_event_locked, std::size_t(unlocked));
        ASSERT_GE(locked, 0);
        const auto types = typesOf(collector->events(), std::size_t(unlocked));
        const auto imu = std::count(types.begin(), types.begin() + (locked - unlocked), zizidu_event_orientation);
        if (row.imuDelivered)
            EXPECT_GT(imu, 0);
        else
            EXPECT_EQ(imu, 0);
    }
}

// With a delivery handler the worker hands each record on as soon as it is
// made: an armband notification crosses one thread on its way from the
// transport's reader to the listeners (without one it crosses two: to the
// worker, then to the thread that runs the hub). Turning the handler off
// returns once no call is under way.
TEST_F(HubDongleSimTest, ADeliveryHandlerTakesEachRecordWithOneCrossing)
{
    dongle.emplace(std::vector<std::string>{"--armbands", "1"});
    Hub::Options options;
    options.host.kind = HostChoice::Kind::DonglePort;
    options.host.port = dongle->port();
    hub = std::make_unique<Hub>("", std::move(options));

    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<zizidu_event_type_t> types;
    std::set<std::thread::id> threads;
    long imu = 0;
    const auto waitFor = [&](const std::function<bool()>& done) {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, kWait, done);
    };
    hub->setDeliveryHandler([&](const Event& record) {
        std::lock_guard<std::mutex> lock(mutex);
        types.push_back(record.type());
        threads.insert(std::this_thread::get_id());
        if (record.type() == zizidu_event_orientation)
            ++imu;
        arrived.notify_all();
        return true;
    });

    hub->pairAny(1);
    ASSERT_TRUE(waitFor([&] { return imu > 0; }));
    long imuBefore = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        imuBefore = imu;
    }
    const std::uint64_t crossingsBefore = handoffs::count();
    ASSERT_TRUE(waitFor([&] { return imu >= imuBefore + 50; }));
    long imuAfter = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        imuAfter = imu;
    }
    const double perNotification =
        double(handoffs::count() - crossingsBefore) / double(imuAfter - imuBefore);
    // IMU data is all that streams, but for the odd battery or RSSI answer.
    EXPECT_LE(perNotification, 1.2);

    hub->setDeliveryHandler(nullptr);
    std::size_t delivered = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        delivered = types.size();
        EXPECT_EQ(threads.size(), 1u) << "one thread delivers";
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
        EXPECT_THAT(std::vector<zizidu_event_type_t>(types.begin(), types.begin() + 3),
                    ElementsAre(zizidu_event_dongle_connected, zizidu_event_paired, zizidu_event_connected));
    }
    // The records from here on are queued for run() instead.
    collector = std::make_unique<EventCollector>(*hub);
    ASSERT_GE(next(zizidu_event_orientation, 0), 0);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(types.size(), delivered);
}
