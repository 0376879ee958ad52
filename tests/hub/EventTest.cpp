/*
 * Checks that what goes into a hub record through one of Event's factory functions comes out of
 * its readers with the right order, scale and sign. Each test fills a wire value by hand, builds
 * one record from it and reads it back; no hub or listener takes part. Raw numbers are scaled when
 * they are read, and an index past the end of a field must give zero. The tests depend on no order
 * among themselves.
 */
#include "hub/Event.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>

using zizidu::Event;
namespace gatt = zizidu::gatt;

namespace {

// The static gives the same address on each call, so a record's armband can be compared with a
// second call's result. Nothing reads through the handle.
zizidu_vav_t someVav()
{
    static int session;
    return reinterpret_cast<zizidu_vav_t>(&session);
}

// The copy goes by the string's length and not up to its first 0, so "ab\0cd" arrives with the
// bytes behind the 0 intact. Longer input is cut to the field's size.
gatt::LogTextValue logValue(const std::string& bytes)
{
    gatt::LogTextValue log;
    std::memcpy(log.bytes.data(), bytes.data(), std::min(bytes.size(), log.bytes.size()));
    return log;
}

} // namespace

TEST(Event, DongleEventsHaveNoArmband)
{
    const Event connected = Event::dongleConnected(1234);
    EXPECT_EQ(connected.type(), zizidu_event_dongle_connected);
    EXPECT_EQ(connected.vav(), nullptr);
    EXPECT_EQ(connected.timestamp(), 1234u);
    EXPECT_EQ(Event::dongleDisconnected(5).type(), zizidu_event_dongle_disconnected);
    // Extension codes read as negative numbers when taken as signed.
    EXPECT_LT(static_cast<std::int32_t>(connected.type()), 0);
}

TEST(Event, OrientationMovesTheWireScalarLastAndScalesOnRead)
{
    // The wire value has w first, while the record's indexes run x, y, z, w: the raw 8192 of x is
    // read at index 0 as 0.5, and the 16384 of w at index 3 as 1.
    gatt::ImuValue imu;
    imu.w = 16384;
    imu.x = 8192;
    imu.y = -16384;
    imu.z = 0;
    imu.accelerometer = {2048, -1024, 1};
    imu.gyroscope = {16, -32, 8};
    const Event e = Event::orientation(99, someVav(), imu);

    EXPECT_EQ(e.type(), zizidu_event_orientation);
    EXPECT_EQ(e.vav(), someVav());
    EXPECT_FLOAT_EQ(e.orientation(0), 0.5f);
    EXPECT_FLOAT_EQ(e.orientation(1), -1.0f);
    EXPECT_FLOAT_EQ(e.orientation(2), 0.0f);
    EXPECT_FLOAT_EQ(e.orientation(3), 1.0f);
    EXPECT_FLOAT_EQ(e.accelerometer(0), 1.0f);
    EXPECT_FLOAT_EQ(e.accelerometer(1), -0.5f);
    EXPECT_FLOAT_EQ(e.accelerometer(2), 1.0f / 2048.0f);
    EXPECT_FLOAT_EQ(e.gyroscope(0), 1.0f);
    EXPECT_FLOAT_EQ(e.gyroscope(1), -2.0f);
    EXPECT_FLOAT_EQ(e.gyroscope(2), 0.5f);
}

TEST(Event, IndexesBeyondAFieldReadZero)
{
    gatt::ImuValue imu;
    // Every field is nonzero, so a read that ran past one field into the next would not give the
    // expected zero.
    imu.w = imu.x = imu.y = imu.z = 100;
    imu.accelerometer = {100, 100, 100};
    imu.gyroscope = {100, 100, 100};
    const Event orientation = Event::orientation(0, someVav(), imu);
    EXPECT_EQ(orientation.orientation(4), 0.0f);
    EXPECT_EQ(orientation.accelerometer(3), 0.0f);
    EXPECT_EQ(orientation.gyroscope(3), 0.0f);
    // The largest index catches a bounds check that takes the index as signed, where it would be
    // -1 and pass as less than 4.
    EXPECT_EQ(orientation.orientation(0xFFFFFFFFu), 0.0f);

    const Event emg = Event::emg(0, someVav(), gatt::EmgSample{1, 2, 3, 4, 5, 6, 7, -8});
    EXPECT_EQ(emg.emg(7), -8);
    EXPECT_EQ(emg.emg(8), 0);

    gatt::FeatureVectorValue fv;
    fv.values.fill(500);
    fv.motionArtifact = 3;
    const Event features = Event::featureVector(0, someVav(), fv);
    EXPECT_EQ(features.featureVector(7), 500);
    EXPECT_EQ(features.featureVector(8), 0);
    EXPECT_EQ(features.motionArtifact(), 3);

    gatt::MpfValue mpf;
    // 64/128 = 0.5 at the last valid index, against zero one step further.
    mpf.values.fill(64);
    const Event m = Event::mpf(0, someVav(), mpf);
    EXPECT_FLOAT_EQ(m.mpf(7), 0.5f);
    EXPECT_EQ(m.mpf(8), 0.0f);

    const Event paired = Event::paired(0, someVav(), {1, 5, 0, 2});
    EXPECT_EQ(paired.firmwareVersion(3), 2);
    EXPECT_EQ(paired.firmwareVersion(4), 0);
}

TEST(Event, FirmwareMismatchCarriesBothVersions)
{
    const Event e = Event::firmwareVersionMismatch(7, someVav(), {1, 4, 9, 2}, {1, 5, 0, 2});
    EXPECT_EQ(e.type(), zizidu_event_firmware_version_mismatch);
    // The versions differ in their second and third numbers, 4 and 9 against 5 and 0, so a record
    // that swapped them or stored one twice would fail there.
    const std::uint16_t have[] = {1, 4, 9, 2};
    const std::uint16_t need[] = {1, 5, 0, 2};
    for (std::uint32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(e.firmwareVersion(k), have[k]) << k;
        EXPECT_EQ(e.neededFirmwareVersion(k), need[k]) << k;
    }

    // 0xFFFF has to come back as 65535, which shows that a version number keeps all 16 bits and is
    // not read as signed.
    const Event connected = Event::connected(7, someVav(), {1, 5, 0xFFFF, 3});
    EXPECT_EQ(connected.type(), zizidu_event_connected);
    EXPECT_EQ(connected.firmwareVersion(2), 0xFFFF);
    EXPECT_EQ(connected.neededFirmwareVersion(0), 0) << "a connected record carries one version";
}

// A fragment is final when a 0 stands among its 20 bytes, and its text stops at the first one. The
// full fragment has no 0 of its own, so its text must still end after 20 characters and its flag
// must be 0.
TEST(Event, LogFragmentsStayTerminatedAndTellWhetherTheyEndAMessage)
{
    struct Case {
        std::string bytes;
        std::string text;
        std::uint8_t final;
    };
    const Case cases[] = {
        {std::string(20, 'x'), std::string(20, 'x'), 0},             // full: continued by the next fragment
        {"N|IMU Cal Succeeded", "N|IMU Cal Succeeded", 1},           // 19 bytes and a 0
        {std::string("ab\0cd", 5), "ab", 1},
        {"", "", 1},
    };
    for (const auto& c : cases) {
        const Event e = Event::logMessage(1, someVav(), logValue(c.bytes));
        EXPECT_EQ(e.type(), zizidu_event_log_message);
        EXPECT_EQ(std::string(e.logText()), c.text);
        EXPECT_EQ(e.logFinal(), c.final) << c.text;
    }
}

TEST(Event, WordAndByteRecords)
{
    const Event synced = Event::armSynced(3, someVav(), vav::Arm::Left, vav::XDirection::TowardElbow, 1.25f,
                                          vav::WarmupState::Warm);
    // Left reads as 1 through firstWord. The rotation is stored unscaled, and 1.25 is exact in a
    // float, so plain equality works.
    EXPECT_EQ(synced.type(), zizidu_event_arm_synced);
    EXPECT_EQ(synced.firstWord(), 1);
    EXPECT_EQ(synced.xDirection(), 1u);
    EXPECT_EQ(synced.rotation(), 1.25f);
    EXPECT_EQ(synced.warmupState(), 2u);

    struct Case {
        Event event;
        zizidu_event_type_t type;
        std::int32_t firstWord;
    };
    // firstWord reads the leading value whatever the record's type. Unknown must give 65535 and
    // not -1, and 0x81 must give 129 and not -127, so neither may be sign-extended; records
    // without a value of their own read 0.
    const Case words[] = {
        {Event::pose(0, someVav(), vav::Pose::Unknown), zizidu_event_pose, 0xFFFF},
        {Event::warmupCompleted(0, someVav(), vav::WarmupResult::FailedTimeout), zizidu_event_warmup_completed, 2},
        {Event::syncFailed(0, someVav(), 6), zizidu_event_sync_failed, 6},
        {Event::motionEvent(0, someVav(), {0x81, 2, 3}), zizidu_event_motion_event, 0x81},
        {Event::unpaired(0, someVav()), zizidu_event_unpaired, 0},
        {Event::locked(0, someVav()), zizidu_event_locked, 0},
    };
    for (const auto& c : words) {
        EXPECT_EQ(c.event.type(), c.type);
        EXPECT_EQ(c.event.firstWord(), c.firstWord) << c.type;
    }

    const Event motion = Event::motionEvent(0, someVav(), {0x81, 2, 3});
    EXPECT_EQ(motion.motionEventParam1(), 2);
    EXPECT_EQ(motion.motionEventParam2(), 3);
    // The signal strength is signed while the battery level below is not: as a signed byte, 200
    // would read -56.
    EXPECT_EQ(Event::rssi(0, someVav(), -60).rssi(), -60);
    EXPECT_EQ(Event::batteryLevel(0, someVav(), 200).batteryLevel(), 200);
    EXPECT_EQ(Event::imuCalibrationResult(0, someVav(), true).imuCalibrationSucceeded(), 1);
    EXPECT_EQ(Event::imuCalibrationResult(0, someVav(), false).imuCalibrationSucceeded(), 0);
}
