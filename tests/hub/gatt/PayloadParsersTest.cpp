/*
 * Feeds hand-made byte blocks to the payload parsers and checks the decoded values and the
 * refusals. One table of parsers with their sizes drives the shared size rules: too short or null
 * throws with both sizes in the message, and extra bytes at the end are accepted. Separate tests
 * then check the contents of each kind of value, with bytes chosen so that a wrong offset, byte
 * order or sign changes the result.
 */
#include "hub/gatt/ParseException.h"
#include "hub/gatt/PayloadParsers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace zizidu::gatt;

namespace {

using Bytes = std::vector<std::uint8_t>;

// `minimum` is the smallest size the parser accepts and `layout` the size of the full value. They
// differ only for the classifier event, which may come as 3 bytes instead of 6.
struct SizeCase {
    const char* value;
    // The lambdas drop the parsed result, so parsers with different return types fit in one table.
    std::function<void(const std::uint8_t*, std::size_t)> parse;
    std::size_t minimum;
    std::size_t layout;
};

// Built on the first call and then shared by the three size tests. parseName is not in the table
// because it has no minimum and does not throw on null.
const std::vector<SizeCase>& sizeCases()
{
    static const std::vector<SizeCase> cases = {
        {"battery", [](auto d, auto n) { parseBatteryLevel(d, n); }, 1, 1},
        {"info", [](auto d, auto n) { parseInfo(d, n); }, 20, 20},
        {"firmware", [](auto d, auto n) { parseFirmwareVersion(d, n); }, 8, 8},
        {"imu", [](auto d, auto n) { parseImu(d, n); }, 20, 20},
        {"motion", [](auto d, auto n) { parseMotionEvent(d, n); }, 3, 3},
        {"classifier", [](auto d, auto n) { parseClassifierEvent(d, n); }, 3, 6},
        {"feature vector", [](auto d, auto n) { parseFeatureVector(d, n); }, 17, 17},
        {"emg", [](auto d, auto n) { parseEmg(d, n); }, 16, 16},
        {"high-rate emg", [](auto d, auto n) { parseHighRateEmg(d, n); }, 20, 20},
        {"mpf", [](auto d, auto n) { parseMpf(d, n); }, 16, 16},
        {"log", [](auto d, auto n) { parseLogText(d, n); }, 20, 20},
    };
    return cases;
}

// Written out here rather than taken from the parser, so a change of wording there fails the
// tests.
std::string shortMessage(std::size_t minimum, std::size_t actual)
{
    return "Unable to parse, insufficient data size (expected minimum=" + std::to_string(minimum) +
           ", actual=" + std::to_string(actual) + ")";
}

// Runs `parse` on exactly `size` bytes of a heap block of that size, so that
// AddressSanitizer catches a read past the value.
template <typename Parse>
void onExactBlock(std::size_t size, std::uint8_t fill, Parse parse)
{
    // A size of 0 still gets a real one-byte block, which keeps the empty value apart from the
    // null one tested separately.
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[size == 0 ? 1 : size]);
    std::fill_n(block.get(), size, fill);
    parse(block.get(), size);
}

} // namespace

TEST(PayloadParsers, ShortValuesAreRejectedWithTheSizesInTheMessage)
{
    for (const auto& c : sizeCases()) {
        // One byte below the minimum is the closest size that must fail. For the battery level
        // both sizes are 0.
        for (std::size_t size : {std::size_t(0), c.minimum - 1}) {
            try {
                onExactBlock(size, 0x01, c.parse);
                ADD_FAILURE() << c.value << " accepted " << size << " bytes";
            } catch (const ParseException& e) {
                EXPECT_EQ(e.what(), shortMessage(c.minimum, size)) << c.value;
            }
        }
    }
}

TEST(PayloadParsers, NullDataCountsAsNoBytes)
{
    for (const auto& c : sizeCases()) {
        try {
            // 40 is more than every minimum, so the size alone would pass. The null pointer must
            // be what causes the refusal, and the message must give the actual size as 0.
            c.parse(nullptr, 40);
            ADD_FAILURE() << c.value << " accepted a null value";
        } catch (const ParseException& e) {
            EXPECT_EQ(e.what(), shortMessage(c.minimum, 0)) << c.value;
        }
    }
    // A name may have any length, so null reads as an empty name instead of an error.
    EXPECT_EQ(parseName(nullptr, 5), "");
}

// The fill byte 0x01 makes the classifier value an arm-synced event, the kind that uses all six
// bytes. Its 3-byte form must be read without touching the bytes that are not there.
TEST(PayloadParsers, ValuesFromTheMinimumToLongerThanTheLayoutAreRead)
{
    for (const auto& c : sizeCases())
        for (std::size_t size : {c.minimum, c.layout, c.layout + 2})
            EXPECT_NO_THROW(onExactBlock(size, 0x01, c.parse)) << c.value << " with " << size << " bytes";
}

TEST(PayloadParsers, ScalarAndRecordValues)
{
    const Bytes battery{87};
    EXPECT_EQ(parseBatteryLevel(battery.data(), battery.size()), 87);

    // Four 16-bit numbers, low byte first. The third has two different non-zero bytes, 0x02 and
    // 0x01, so it reads as 0x0102 only in the right order.
    const Bytes firmware{0x01, 0x00, 0x05, 0x00, 0x02, 0x01, 0x07, 0x00};
    const vav::FirmwareVersion v = parseFirmwareVersion(firmware.data(), firmware.size());
    EXPECT_EQ(v, (vav::FirmwareVersion{1, 5, 0x0102, 7}));

    // The filler 0xEE matches none of the expected values, so a field read from the wrong offset
    // shows.
    Bytes info(20, 0xEE);
    info[6] = 0x04;  // unlock pose: fingers spread
    info[7] = 0x00;
    info[8] = 1;
    info[9] = 3;
    info[10] = 1;
    info[11] = 1;
    const ArmbandInfo parsed = parseInfo(info.data(), info.size());
    EXPECT_EQ(parsed.unlockPose, vav::Pose::FingersSpread);
    EXPECT_EQ(parsed.classifierType, 1);
    EXPECT_EQ(parsed.classifierIndex, 3);
    EXPECT_EQ(parsed.customClassifier, 1);
    EXPECT_TRUE(parsed.streamWithIndications);

    // The pose bytes now read 0x1234, which must become Unknown rather than be passed on as a
    // number or refused.
    info[6] = 0x34;  // an unknown wire pose
    info[7] = 0x12;
    info[11] = 2;    // only 1 asks for indications
    EXPECT_EQ(parseInfo(info.data(), info.size()).unlockPose, vav::Pose::Unknown);
    EXPECT_FALSE(parseInfo(info.data(), info.size()).streamWithIndications);

    // The last byte must come out as 255, not as -1.
    const Bytes motion{0x00, 0x02, 0xFF};
    const MotionEventValue m = parseMotionEvent(motion.data(), motion.size());
    EXPECT_EQ(m.type, 0);
    EXPECT_EQ(m.first, 2);
    EXPECT_EQ(m.second, 0xFF);

    const Bytes name{'A', 'r', 'm', 0x00, 'x'};
    // The zero inside the name is kept. The expected string needs its explicit length of 5, or it
    // would end at that zero.
    EXPECT_EQ(parseName(name.data(), name.size()), std::string("Arm\0x", 5));
}

TEST(PayloadParsers, ImuKeepsWireOrderAndSignedRawValues)
{
    // 22 bytes: the two trailing bytes must be ignored.
    const Bytes wire{0x00, 0x40, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x80,  // w=16384 x=1 y=-1 z=-32768
                     0x00, 0x08, 0x02, 0x00, 0x03, 0x00,              // accelerometer 2048, 2, 3
                     0xF0, 0xFF, 0x10, 0x00, 0xFF, 0x7F,              // gyroscope -16, 16, 32767
                     0xAA, 0xBB};
    // The fields cover both ends of the signed 16-bit range: the bytes 0x00, 0x80 give -32768 and
    // 0xFF, 0x7F give 32767.
    const ImuValue imu = parseImu(wire.data(), wire.size());
    EXPECT_EQ(imu.w, 16384);
    EXPECT_EQ(imu.x, 1);
    EXPECT_EQ(imu.y, -1);
    EXPECT_EQ(imu.z, -32768);
    EXPECT_EQ(imu.accelerometer, (std::array<std::int16_t, 3>{2048, 2, 3}));
    EXPECT_EQ(imu.gyroscope, (std::array<std::int16_t, 3>{-16, 16, 32767}));
}

TEST(PayloadParsers, StreamValues)
{
    Bytes fv;
    // Each value is the low byte k followed by 0x80, which makes 0x8000 + k. These have the top
    // bit set, so reading them as signed would give negative numbers.
    for (int k = 0; k < 8; ++k) {
        fv.push_back(static_cast<std::uint8_t>(k));
        fv.push_back(0x80);
    }
    // The 17th byte, after the eight 16-bit values, is the motion artifact.
    fv.push_back(9);
    const FeatureVectorValue parsedFv = parseFeatureVector(fv.data(), fv.size());
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(parsedFv.values[k], 0x8000 + k);
    EXPECT_EQ(parsedFv.motionArtifact, 9);

    Bytes emg;
    // The second half holds negative numbers: 8 is stored as 0xF8 and must read back as -8. The 16
    // bytes are two whole samples in a row, not pairs of values per sensor.
    for (int k = 0; k < 16; ++k)
        emg.push_back(static_cast<std::uint8_t>(k < 8 ? k : -k));
    const EmgValue parsedEmg = parseEmg(emg.data(), emg.size());
    EXPECT_EQ(parsedEmg.samples[0], (EmgSample{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(parsedEmg.samples[1], (EmgSample{-8, -9, -10, -11, -12, -13, -14, -15}));

    // Reuses the first 16 bytes from above, because this value has the same eight numbers without
    // the extra byte.
    const MpfValue mpf = parseMpf(fv.data(), 16);
    EXPECT_EQ(mpf.values[7], 0x8007);
}

TEST(PayloadParsers, LogTextStopsAtTheFirstZeroOrAfterTwentyBytes)
{
    Bytes padded(20, 0);
    // 17 characters, so the padding at index 17 ends the text and the 'z' at index 18 lies behind
    // the terminator.
    const std::string text = "N|IMU Cal Failed.";
    std::copy(text.begin(), text.end(), padded.begin());
    padded[18] = 'z';  // after the terminator: not part of the text
    EXPECT_EQ(parseLogText(padded.data(), padded.size()).text(), text);

    // There is no zero in these 22 bytes, so the limit of 20 is what ends the text.
    const Bytes full(22, 'q');
    EXPECT_EQ(parseLogText(full.data(), full.size()).text(), std::string(20, 'q'));
}

TEST(PayloadParsers, ImuCalibrationTexts)
{
    struct Case {
        std::string text;
        std::optional<bool> result;
    };
    // The whole text must match, punctuation included: the success text has no full stop and the
    // failure text needs one. Anything else gives no result, which is different from false.
    const Case cases[] = {
        {"N|IMU Cal Succeeded", true},
        {"N|IMU Cal Failed.", false},
        {"N|IMU Cal Failed", std::nullopt},
        {"N|IMU Cal Succeeded!", std::nullopt},  // 20 bytes, no terminator
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // Pads every text with zeros to the 20 bytes that parseLogText demands.
        Bytes wire(20, 0);
        std::copy(c.text.begin(), c.text.end(), wire.begin());
        EXPECT_EQ(imuCalibrationResult(parseLogText(wire.data(), wire.size())), c.result) << c.text;
    }
}

TEST(PayloadParsers, ClassifierEventKinds)
{
    // The first wire byte selects the kind, and the meaning of the other bytes depends on it. Each
    // check looks only at the fields that matter for its row.
    struct Case {
        const char* name;
        Bytes wire;
        std::function<void(const ClassifierEvent&)> check;
    };
    const Case cases[] = {
        {"arm synced, full", {1, 2, 1, 2, 0xE8, 0x03}, [](const ClassifierEvent& e) {
             // After the kind come the arm, the direction and the warm-up state, one byte each,
             // then the rotation in thousandths, low byte first: 0xE8, 0x03 is 1000 and gives 1.0.
             EXPECT_EQ(e.kind, ClassifierEventKind::ArmSynced);
             EXPECT_EQ(e.arm, vav::Arm::Left);
             EXPECT_EQ(e.xDirection, vav::XDirection::TowardWrist);
             EXPECT_EQ(e.warmupState, vav::WarmupState::Warm);
             EXPECT_FLOAT_EQ(e.rotation, 1.0f);
         }},
        {"arm synced, rotation above 32.767 is unsigned", {1, 1, 2, 1, 0x40, 0x9C}, [](const ClassifierEvent& e) {
             // 0x9C40 is 40000 and gives 40.0; read as a signed number it would give -25.536.
             EXPECT_FLOAT_EQ(e.rotation, 40.0f);
             EXPECT_EQ(e.xDirection, vav::XDirection::TowardElbow);
         }},
        {"arm synced, 3 bytes", {1, 0xFF, 0xFF}, [](const ClassifierEvent& e) {
             // The short form ends before the warm-up state and the rotation, which then take the
             // defaults Unknown and 0. The two 0xFF bytes are there but stand for no known arm or
             // direction.
             EXPECT_EQ(e.arm, vav::Arm::Unknown);
             EXPECT_EQ(e.xDirection, vav::XDirection::Unknown);
             EXPECT_EQ(e.warmupState, vav::WarmupState::Unknown);
             EXPECT_EQ(e.rotation, 0.0f);
         }},
        {"arm unsynced", {2, 9, 9}, [](const ClassifierEvent& e) { EXPECT_EQ(e.kind, ClassifierEventKind::ArmUnsynced); }},
        {"pose", {3, 0x05, 0x00}, [](const ClassifierEvent& e) {
             // The pose is a 16-bit number, low byte first, so both bytes count: 0x0005 is a
             // double tap.
             EXPECT_EQ(e.kind, ClassifierEventKind::Pose);
             EXPECT_EQ(e.pose, vav::Pose::DoubleTap);
         }},
        {"pose unknown", {3, 0xFF, 0xFF}, [](const ClassifierEvent& e) { EXPECT_EQ(e.pose, vav::Pose::Unknown); }},
        {"pose out of range", {3, 0x34, 0x12}, [](const ClassifierEvent& e) { EXPECT_EQ(e.pose, vav::Pose::Unknown); }},
        {"unlocked", {4, 0, 0}, [](const ClassifierEvent& e) { EXPECT_EQ(e.kind, ClassifierEventKind::Unlocked); }},
        {"locked", {5, 0, 0}, [](const ClassifierEvent& e) { EXPECT_EQ(e.kind, ClassifierEventKind::Locked); }},
        {"sync failed", {6, 4, 0}, [](const ClassifierEvent& e) {
             // A known result such as 4 is passed on unchanged, while the unknown 9 in the next
             // row becomes 1.
             EXPECT_EQ(e.kind, ClassifierEventKind::SyncFailed);
             EXPECT_EQ(e.syncResult, 4u);
         }},
        {"sync failed, unknown result", {6, 9, 0}, [](const ClassifierEvent& e) { EXPECT_EQ(e.syncResult, 1u); }},
        {"warm-up completed", {7, 2, 0}, [](const ClassifierEvent& e) {
             EXPECT_EQ(e.kind, ClassifierEventKind::WarmupCompleted);
             EXPECT_EQ(e.warmupResult, vav::WarmupResult::FailedTimeout);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto event = parseClassifierEvent(c.wire.data(), c.wire.size());
        // Must stop the test here, because the next line dereferences the optional.
        ASSERT_TRUE(event.has_value());
        c.check(*event);
    }
}

TEST(PayloadParsers, UnknownClassifierKindsGiveNoEvent)
{
    // The known kinds are 1 to 7, so 0 and 8 are the nearest unknown ones. The value has all six
    // bytes, so an empty result comes from the kind; a short value would throw instead.
    for (std::uint8_t kind : {0, 8, 0x80, 0xFF}) {
        const Bytes wire{kind, 1, 1, 1, 1, 1};
        EXPECT_FALSE(parseClassifierEvent(wire.data(), wire.size()).has_value()) << int(kind);
    }
}
