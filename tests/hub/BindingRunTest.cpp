// The class binding over a running hub: pairing and streaming through the C
// run loop, over the mock host and over the simulated dongle, arrive as
// typed listener calls.

#include "hub/vav/DeviceListener.h"
#include "hub/vav_direct/DirectListener.h"
#include "hub/vav_direct/Hub.h"
#include "tests/hub/HostEnvironment.h"
#include "tests/tools/support/SimulatedDongle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// What the listeners heard, in order. The hub is run on the test's thread,
// so the listeners are called there too.
struct Heard : vav::DeviceListener, vav_direct::DirectListener {
    struct Call {
        std::string what;
        vav::Vav* vav;
        std::uint64_t timestamp;
    };
    std::vector<Call> calls;
    vav::FirmwareVersion pairedFirmware;
    vav::FirmwareVersion connectedFirmware;
    unsigned battery = 0;
    vav::Arm arm = vav::Arm::Unknown;
    vav::Pose pose = vav::Pose::Unknown;
    std::vector<std::string> logMessages;

    void add(const char* what, vav::Vav* vav, std::uint64_t t) { calls.push_back({what, vav, t}); }
    std::size_t count(const std::string& what) const
    {
        std::size_t n = 0;
        for (const Call& call : calls)
            n += call.what == what;
        return n;
    }
    long indexOf(const std::string& what) const
    {
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].what == what)
                return long(i);
        }
        return -1;
    }

    void onPair(vav::Vav* v, std::uint64_t t, vav::FirmwareVersion fw) override
    {
        pairedFirmware = fw;
        add("pair", v, t);
    }
    void onConnect(vav::Vav* v, std::uint64_t t, vav::FirmwareVersion fw) override
    {
        connectedFirmware = fw;
        add("connect", v, t);
    }
    void onArmSync(vav::Vav* v, std::uint64_t t, vav::Arm a, vav::XDirection, float, vav::WarmupState) override
    {
        arm = a;
        add("armSync", v, t);
    }
    void onPose(vav::Vav* v, std::uint64_t t, vav::Pose p) override
    {
        pose = p;
        add("pose", v, t);
    }
    void onOrientationData(vav::Vav* v, std::uint64_t t, const vav::Quaternion<float>&) override
    {
        add("orientation", v, t);
    }
    void onAccelerometerData(vav::Vav* v, std::uint64_t t, const vav::Vector3<float>&) override
    {
        add("accelerometer", v, t);
    }
    void onGyroscopeData(vav::Vav* v, std::uint64_t t, const vav::Vector3<float>&) override
    {
        add("gyroscope", v, t);
    }
    void onBatteryLevelReceived(vav::Vav* v, std::uint64_t t, std::uint8_t level) override
    {
        battery = level;
        add("battery", v, t);
    }
    void onHostConnected(std::uint64_t t) override { add("hostConnected", nullptr, t); }
    void onLogMessage(vav::Vav* v, std::uint64_t t, const std::string& message) override
    {
        logMessages.push_back(message);
        add("log", v, t);
    }
};

class BindingRunTest : public ::testing::Test {
protected:
    void start()
    {
        hub.emplace("com.example.binding");
        hub->addListener(&heard);
        hub->addDirectListener(&heard);
    }

    void TearDown() override { hub.reset(); }

    // Runs the hub in short slices until `done` holds; generous, since only
    // a failing run waits it out.
    bool runUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            hub->run(20);
        }
        return true;
    }

    // Pairs with any one armband and checks what the binding reported.
    vav::Vav* pairOne()
    {
        EXPECT_TRUE(runUntil([&] { return heard.count("hostConnected") > 0; }));
        zizidu_error_details_t error = nullptr;
        EXPECT_EQ(zizidu_pair_any(hub->handle(), 1, &error), zizidu_success);
        if (!runUntil([&] { return heard.count("connect") > 0; }))
            return nullptr;
        const long pair = heard.indexOf("pair");
        const long connect = heard.indexOf("connect");
        EXPECT_GE(pair, 0);
        EXPECT_LT(pair, connect);
        if (pair < 0)
            return nullptr;
        vav::Vav* vav = heard.calls[std::size_t(pair)].vav;
        EXPECT_EQ(heard.calls[std::size_t(connect)].vav, vav);
        // The binding keeps it (beside any armband refused meanwhile).
        EXPECT_NE(std::find(hub->vavs().begin(), hub->vavs().end(), vav), hub->vavs().end());
        const vav::FirmwareVersion expected{1, 5, 111, 7};
        EXPECT_EQ(heard.pairedFirmware, expected);
        EXPECT_EQ(heard.connectedFirmware, expected);
        return vav;
    }

    void expectBattery(vav::Vav* vav, unsigned level)
    {
        ASSERT_EQ(zizidu_request_battery_level(vav->handle(), nullptr), zizidu_success);
        ASSERT_TRUE(runUntil([&] { return heard.count("battery") > 0; }));
        EXPECT_EQ(heard.battery, level);
        EXPECT_EQ(heard.calls[std::size_t(heard.indexOf("battery"))].vav, vav);
    }

    Heard heard;
    std::optional<vav_direct::Hub> hub;
};

TEST_F(BindingRunTest, PairsOverTheMockHost)
{
    const auto environment = hubtest::HostEnvironment::mockHost();
    start();
    vav::Vav* vav = pairOne();
    ASSERT_NE(vav, nullptr);
    EXPECT_STREQ(zizidu_vav_get_name(vav->handle()), "Mock Vav");
    expectBattery(vav, 44);

    // The armband object's own unlock passes a refusal on as an exception.
    EXPECT_NO_THROW(vav->unlock(1));
    ASSERT_EQ(zizidu_unpair(hub->handle(), vav->handle(), nullptr), zizidu_success);
    try {
        vav->unlock(1);
        ADD_FAILURE() << "unlock of an unpaired armband did not throw";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unable to \"unlock Vav\"; Vav is not paired");
    }
}

TEST_F(BindingRunTest, PairsAndStreamsOverTheSimulatedDongle)
{
    vavtest::SimulatedDongle dongle({"--armbands", "1", "--fault", "unlock-ms=600000"});
    const auto environment = hubtest::HostEnvironment::donglePort(dongle.port());
    start();
    vav::Vav* vav = pairOne();
    ASSERT_NE(vav, nullptr);
    EXPECT_EQ(zizidu_vav_get_mac_address(vav->handle()), dongle.armbandAddress(0));
    expectBattery(vav, 44);

    // Every orientation record is three calls with one timestamp, in order.
    ASSERT_TRUE(runUntil([&] { return heard.count("gyroscope") >= 3; }));
    for (std::size_t i = 0; i < heard.calls.size(); ++i) {
        if (heard.calls[i].what != "orientation")
            continue;
        ASSERT_LT(i + 2, heard.calls.size());
        EXPECT_EQ(heard.calls[i + 1].what, "accelerometer");
        EXPECT_EQ(heard.calls[i + 2].what, "gyroscope");
        EXPECT_EQ(heard.calls[i + 1].timestamp, heard.calls[i].timestamp);
        EXPECT_EQ(heard.calls[i + 2].timestamp, heard.calls[i].timestamp);
        EXPECT_EQ(heard.calls[i].vav, vav);
    }

    ASSERT_EQ(dongle.command("sync 0 left"), "OK sync");
    ASSERT_TRUE(runUntil([&] { return heard.count("armSync") > 0; }));
    EXPECT_EQ(heard.arm, vav::Arm::Left);

    ASSERT_EQ(zizidu_set_locking_policy(hub->handle(), zizidu_locking_policy_none, nullptr), zizidu_success);
    ASSERT_EQ(dongle.command("pose 0 waveIn"), "OK pose");
    ASSERT_TRUE(runUntil([&] { return heard.count("pose") > 0; }));
    EXPECT_EQ(heard.pose, vav::Pose::WaveIn);

    // The armband's log arrives as whole messages.
    ASSERT_EQ(zizidu_set_log_mode(vav->handle(), 1, nullptr), zizidu_success);
    // The armband turns its log stream on once the hub's configuration
    // write reaches it; until then the simulator skips the text, so it is
    // sent again now and then.
    auto lastSent = std::chrono::steady_clock::time_point();
    ASSERT_TRUE(runUntil([&] {
        const auto now = std::chrono::steady_clock::now();
        if (heard.logMessages.empty() && now - lastSent > std::chrono::milliseconds(200)) {
            dongle.send("log 0 N|IMU Cal Succeeded");
            lastSent = now;
        }
        return !heard.logMessages.empty();
    }));
    EXPECT_EQ(heard.logMessages.front(), "N|IMU Cal Succeeded");
    EXPECT_EQ(heard.calls[std::size_t(heard.indexOf("log"))].vav, vav);
}

} // namespace
