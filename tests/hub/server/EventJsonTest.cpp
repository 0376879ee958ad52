/*
 * Pins the exact JSON text written for events and command acknowledgements, and the repair of
 * ill-formed UTF-8 that names need before they go into JSON. Events are built with fixed inputs
 * and passed to eventToJson with an index and the armband's facts; the result is compared
 * character by character, so key order and number format count too. A record that can't be written
 * gives an empty string and, where the caller passes a place for it, a reason.
 */
#include "hub/server/EventJson.h"
#include "hub/server/Utf8Text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

using namespace zizidu;
using zizidu_server::ArmbandFacts;
using zizidu_server::eventToJson;
using zizidu_server::makeAcknowledgement;
using zizidu_server::toValidUtf8;

namespace {

// A made-up address with no object behind it. It doesn't appear in the expected texts: their "vav"
// number is the index passed to eventToJson.
const zizidu_vav_t kVav = reinterpret_cast<zizidu_vav_t>(std::uintptr_t{0x1000});
constexpr std::uint64_t kTime = 1234;

// The divisors are powers of two, so the quotients are exact and the expected text needs no
// rounding: -8192 / 16384 is -0.5 and 1 / 16 is 0.0625.
gatt::ImuValue imuValue()
{
    gatt::ImuValue imu;
    imu.w = 16384; // quaternion raw / 16384
    imu.x = 0;
    imu.y = -8192;
    imu.z = 4096;
    imu.accelerometer = {2048, -1024, 0}; // raw / 2048
    imu.gyroscope = {16, -8, 1};          // raw / 16
    return imu;
}

// Raw values at both ends of the signed 16-bit range and next to zero. They give long or exponent
// forms: 32767 / 2048 is 15.99951171875, and -3 / 16384 is -0.00018310546875.
gatt::ImuValue unevenImuValue()
{
    gatt::ImuValue imu;
    imu.w = 12345;  // 0.75347900390625
    imu.x = 1;      // 6.103515625e-05
    imu.y = -32768; // -2
    imu.z = -3;
    imu.accelerometer = {-32768, 32767, 1};
    imu.gyroscope = {-32768, 32767, -1};
    return imu;
}

TEST(EventJsonTest, EveryCarriedTypeIsWrittenAsExactText)
{
    const vav::FirmwareVersion firmware{1, 5, 111, 7};
    ArmbandFacts facts;
    // The address is written lowest byte first, in lower-case hex with two digits a byte, so this
    // one reads 01-00-ee-ff-c0-00.
    facts.macAddress = 0x00C0FFEE0001;
    facts.name = "Simulated Vav 0";
    // Includes both ends of the signed byte range; the samples must come out as numbers, not as
    // characters.
    const gatt::EmgSample emg{1, -2, 3, -128, 127, 0, 5, -6};

    // Every row gets the same facts, yet only paired and connected show the name and address. Keys
    // stand in alphabetical order. The rotation 0.1f is written as 0.10000000149011612, the
    // float's value widened to double, while whole numbers have no decimal point, as in -2. A
    // timestamp is text because readers that hold JSON numbers as doubles lose digits above 2^53.
    // Enum values such as pose 7 give an empty string in their field, not a failure.
    const struct {
        const char* label;
        Event event;
        std::uint32_t index;
        const char* expected;
    } cases[] = {
        {"paired", Event::paired(kTime, kVav, firmware), 0,
         R"(["event",{"mac_address":"01-00-ee-ff-c0-00","name":"Simulated Vav 0","timestamp":"1234","type":"paired","vav":0,"version":[1,5,111,7]}])"},
        {"unpaired", Event::unpaired(kTime, kVav), 0, R"(["event",{"timestamp":"1234","type":"unpaired","vav":0}])"},
        {"connected", Event::connected(kTime, kVav, firmware), 3,
         R"(["event",{"mac_address":"01-00-ee-ff-c0-00","name":"Simulated Vav 0","timestamp":"1234","type":"connected","vav":3,"version":[1,5,111,7]}])"},
        {"disconnected", Event::disconnected(kTime, kVav), 0,
         R"(["event",{"timestamp":"1234","type":"disconnected","vav":0}])"},
        {"arm_synced left", Event::armSynced(kTime, kVav, vav::Arm::Left, vav::XDirection::TowardWrist, 0.1f,
                                             vav::WarmupState::Warm),
         0,
         R"(["event",{"arm":"left","rotation":0.10000000149011612,"timestamp":"1234","type":"arm_synced","vav":0,"warmup_state":"warm","x_direction":"toward_wrist"}])"},
        // Unknown arm and x-direction are written as "right" and "toward_elbow".
        {"arm_synced unknowns",
         Event::armSynced(kTime, kVav, vav::Arm::Unknown, vav::XDirection::Unknown, -2.0f,
                          static_cast<vav::WarmupState>(7)),
         0,
         R"(["event",{"arm":"right","rotation":-2,"timestamp":"1234","type":"arm_synced","vav":0,"warmup_state":"","x_direction":"toward_elbow"}])"},
        {"arm_synced cold", Event::armSynced(kTime, kVav, vav::Arm::Right, vav::XDirection::TowardElbow, 0.0f,
                                             vav::WarmupState::Cold),
         0,
         R"(["event",{"arm":"right","rotation":0,"timestamp":"1234","type":"arm_synced","vav":0,"warmup_state":"cold","x_direction":"toward_elbow"}])"},
        {"arm_unsynced", Event::armUnsynced(kTime, kVav), 0,
         R"(["event",{"timestamp":"1234","type":"arm_unsynced","vav":0}])"},
        {"orientation", Event::orientation(kTime, kVav, imuValue()), 0,
         R"(["event",{"accelerometer":[1,-0.5,0],"gyroscope":[1,-0.5,0.0625],"orientation":{"w":1,"x":0,"y":-0.5,"z":0.25},"timestamp":"1234","type":"orientation","vav":0}])"},
        {"pose rest", Event::pose(kTime, kVav, vav::Pose::Rest), 0,
         R"(["event",{"pose":"rest","timestamp":"1234","type":"pose","vav":0}])"},
        {"pose fist", Event::pose(kTime, kVav, vav::Pose::Fist), 0,
         R"(["event",{"pose":"fist","timestamp":"1234","type":"pose","vav":0}])"},
        {"pose wave_in", Event::pose(kTime, kVav, vav::Pose::WaveIn), 0,
         R"(["event",{"pose":"wave_in","timestamp":"1234","type":"pose","vav":0}])"},
        {"pose wave_out", Event::pose(kTime, kVav, vav::Pose::WaveOut), 0,
         R"(["event",{"pose":"wave_out","timestamp":"1234","type":"pose","vav":0}])"},
        {"pose fingers_spread", Event::pose(kTime, kVav, vav::Pose::FingersSpread), 0,
         R"(["event",{"pose":"fingers_spread","timestamp":"1234","type":"pose","vav":0}])"},
        {"pose double_tap", Event::pose(kTime, kVav, vav::Pose::DoubleTap), 0,
         R"(["event",{"pose":"double_tap","timestamp":"1234","type":"pose","vav":0}])"},
        {"pose unknown", Event::pose(kTime, kVav, vav::Pose::Unknown), 0,
         R"(["event",{"pose":"unknown","timestamp":"1234","type":"pose","vav":0}])"},
        {"pose unlisted", Event::pose(kTime, kVav, static_cast<vav::Pose>(7)), 0,
         R"(["event",{"pose":"","timestamp":"1234","type":"pose","vav":0}])"},
        {"rssi", Event::rssi(kTime, kVav, -60), 0, R"(["event",{"rssi":-60,"timestamp":"1234","type":"rssi","vav":0}])"},
        {"unlocked", Event::unlocked(kTime, kVav), 0, R"(["event",{"timestamp":"1234","type":"unlocked","vav":0}])"},
        {"locked", Event::locked(kTime, kVav), 0, R"(["event",{"timestamp":"1234","type":"locked","vav":0}])"},
        {"emg", Event::emg(kTime, kVav, emg), 0,
         R"(["event",{"emg":[1,-2,3,-128,127,0,5,-6],"timestamp":"1234","type":"emg","vav":0}])"},
        {"battery_level", Event::batteryLevel(kTime, kVav, 200), 0,
         R"(["event",{"battery_level":200,"timestamp":"1234","type":"battery_level","vav":0}])"},
        {"warmup_completed success", Event::warmupCompleted(kTime, kVav, vav::WarmupResult::Success), 0,
         R"(["event",{"timestamp":"1234","type":"warmup_completed","vav":0,"warmup_result":"success"}])"},
        {"warmup_completed timeout", Event::warmupCompleted(kTime, kVav, vav::WarmupResult::FailedTimeout), 0,
         R"(["event",{"timestamp":"1234","type":"warmup_completed","vav":0,"warmup_result":"failed_timeout"}])"},
        {"warmup_completed unknown", Event::warmupCompleted(kTime, kVav, vav::WarmupResult::Unknown), 0,
         R"(["event",{"timestamp":"1234","type":"warmup_completed","vav":0,"warmup_result":"unknown"}])"},
        {"warmup_completed unlisted", Event::warmupCompleted(kTime, kVav, static_cast<vav::WarmupResult>(9)), 0,
         R"(["event",{"timestamp":"1234","type":"warmup_completed","vav":0,"warmup_result":""}])"},
        // Numbers as they come off the wire: some with 17 digits, some with
        // an exponent, the extremes.
        {"orientation uneven", Event::orientation(kTime, kVav, unevenImuValue()), 7,
         R"(["event",{"accelerometer":[-16,15.99951171875,0.00048828125],"gyroscope":[-2048,2047.9375,-0.0625],"orientation":{"w":0.75347900390625,"x":6.103515625e-05,"y":-2,"z":-0.00018310546875},"timestamp":"1234","type":"orientation","vav":7}])"},
        {"emg extremes", Event::emg(std::numeric_limits<std::uint64_t>::max(), kVav, {-128, 127, -1, 0, 1, -127, 126, 0}),
         4294967295u,
         R"(["event",{"emg":[-128,127,-1,0,1,-127,126,0],"timestamp":"18446744073709551615","type":"emg","vav":4294967295}])"},
        // The timestamp is a string of digits, whatever its size; the index a number.
        {"largest timestamp", Event::locked(std::numeric_limits<std::uint64_t>::max(), kVav), 4294967295u,
         R"(["event",{"timestamp":"18446744073709551615","type":"locked","vav":4294967295}])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Fresh for each row, so text left by one event can't be taken for the error of the next.
        std::string error;
        EXPECT_EQ(eventToJson(c.event, c.index, facts, &error), c.expected);
        EXPECT_EQ(error, "");
    }
}

// An empty result is the sign of failure. Pose 6 takes this path, unlike pose 7 in the table
// above, which still gives a full event with an empty pose.
TEST(EventJsonTest, RecordsWithoutATextGiveNothingAndSayWhy)
{
    std::string error;
    EXPECT_EQ(eventToJson(Event::pose(kTime, kVav, static_cast<vav::Pose>(6)), 0, {}, &error), "");
    EXPECT_EQ(error, "Invalid pose type, cannot create json from event.");

    // Without this, the reason left by the pose would satisfy the check below even if the feature
    // vector set none.
    error.clear();
    EXPECT_EQ(eventToJson(Event::featureVector(kTime, kVav, {}), 0, {}, &error), "");
    EXPECT_NE(error, "");
    // The error pointer is optional: with null the result is still empty and the reason is not
    // reported.
    EXPECT_EQ(eventToJson(Event::dongleConnected(kTime), 0, {}, nullptr), "");
}

TEST(EventJsonTest, NamesAreEscapedAndAlwaysValidUtf8)
{
    ArmbandFacts facts;
    facts.macAddress = 0xAABBCCDDEEFF;
    facts.name = std::string("a\"b\\\n\x01\xff") + "\xC3\xA9";
    std::string error;
    EXPECT_EQ(eventToJson(Event::paired(0, kVav, {}), 0, facts, &error),
              "[\"event\",{\"mac_address\":\"ff-ee-dd-cc-bb-aa\",\"name\":\"a\\\"b\\\\\\n\\u0001\xEF\xBF\xBD\xC3\xA9\","
              "\"timestamp\":\"0\",\"type\":\"paired\",\"vav\":0,\"version\":[0,0,0,0]}]");
}

TEST(EventJsonTest, AcknowledgementTexts)
{
    // The command name is carried into the text unchanged, and the flag selects "success" or
    // "fail".
    EXPECT_EQ(makeAcknowledgement("set_locking_policy", true),
              R"(["acknowledgement",{"command":"set_locking_policy","result":"success"}])");
    EXPECT_EQ(makeAcknowledgement("set_stream_emg", false),
              R"(["acknowledgement",{"command":"set_stream_emg","result":"fail"}])");
}

// A cut-off sequence that could still have become a character gives one replacement for all its
// bytes: E2 82 at the end gives one. Where the second byte already rules the sequence out, the
// lead and each following byte are replaced one by one: after E0 the next byte must be at least
// A0, so E0 80 AF gives three.
TEST(Utf8TextTest, IllFormedSequencesBecomeReplacementCharacters)
{
    // U+FFFD, the replacement character, in UTF-8.
    const std::string r = "\xEF\xBF\xBD";
    // The texts are std::string, not const char* as in the event table, because the row with an
    // embedded zero would otherwise end at its first character.
    const struct {
        const char* label;
        std::string text;
        std::string expected;
    } cases[] = {
        {"ascii", "Vav 1", "Vav 1"},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"embedded zero", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"stray continuation", "a\x80z", "a" + r + "z"},
        {"invalid lead bytes", "\xC0\xC1\xF5\xFF", r + r + r + r},
        {"overlong two bytes", "\xC0\xAF", r + r},
        {"overlong three bytes", "\xE0\x80\xAF", r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"truncated at the end", "ab\xE2\x82", "ab" + r},
        {"truncated before ascii", "\xF0\x9F\x98z", r + "z"},
        {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Compares lengths as well as bytes. In "truncated before ascii" the z after the broken
        // sequence must survive: a byte that can't continue a character is read afresh, not
        // swallowed.
        EXPECT_EQ(toValidUtf8(c.text), c.expected);
    }
}

} // namespace
