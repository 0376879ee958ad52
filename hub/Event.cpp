/*
 * Packs every kind of event into one fixed-size record and unpacks it again. A named constructor
 * fills one of the payload structs below, withPayload() copies its bytes to the start of a zeroed
 * payload_, and a reader copies them back through payloadAs() and picks a field. The two sides
 * agree only by naming the same struct, so a layout change must suit both. No reader checks the
 * type code, so callers look at type() before choosing one.
 */
#include "hub/Event.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace zizidu {

namespace {

// Per-type payload layouts, in the order and widths of the record's fields.
struct FirmwarePayload {
    std::uint16_t have[4];
    std::uint16_t need[4];
};

// The arm must stay first, because firstWord() reads it through WordPayload.
struct ArmSyncedPayload {
    std::uint32_t arm;
    std::uint32_t xDirection;
    float rotation;
    std::uint32_t warmupState;
};

// Holds the raw signed counts; scaling to float waits until a reader asks, which keeps the record
// at 20 bytes.
struct OrientationPayload {
    std::int16_t quaternion[4];  // x, y, z, w
    std::int16_t accelerometer[3];
    std::int16_t gyroscope[3];
};

// Shared by pose, warm-up result and sync result. It also serves as the view firstWord() takes of
// any payload that begins with a 32-bit value.
struct WordPayload {
    std::uint32_t value;
};

// Shared by signal strength, battery level and IMU calibration result. The signed signal strength
// is stored as its bit pattern.
struct BytePayload {
    std::uint8_t value;
};

struct EmgPayload {
    std::int8_t samples[8];
};

// Spare bytes are named so that a record never holds stray padding bytes.
struct FeatureVectorPayload {
    std::uint16_t values[8];
    std::uint8_t motionArtifact;
    std::uint8_t spare;
};

struct LogPayload {
    char text[21];  // 20 text bytes and a terminator that is always 0
    std::uint8_t final;
};

// The type comes first for firstWord(). The two spare bytes fill the struct to 8, a multiple of
// its 4-byte alignment, so the compiler adds no unnamed padding.
struct MotionPayload {
    std::uint32_t type;
    std::uint8_t first;
    std::uint8_t second;
    std::uint8_t spare[2];
};

struct MpfPayload {
    std::uint16_t values[8];
};

// Each number is the sum of the members' sizes, for example 8 * 2 + 1 + 1 = 18 for the feature
// vector and 21 + 1 = 22 for the log fragment. A new field that brings in padding stops the build
// here.
static_assert(sizeof(FeatureVectorPayload) == 18 && sizeof(MotionPayload) == 8 && sizeof(LogPayload) == 22 &&
                  sizeof(OrientationPayload) == 20 && sizeof(ArmSyncedPayload) == 16,
              "payload layouts hold no padding");

// The array length is deduced from the field, so the bound follows the layout. The index is
// unsigned: a negative value converted by a caller becomes very large and gives 0 as well.
template <typename T, std::size_t N>
T component(const T (&values)[N], std::uint32_t index)
{
    return index < N ? values[index] : T(0);
}

template <std::size_t N>
float scaled(const std::int16_t (&values)[N], std::uint32_t index, float scale)
{
    return index < N ? static_cast<float>(values[index]) * scale : 0.0f;
}

FirmwarePayload firmwarePayload(const vav::FirmwareVersion& have, const vav::FirmwareVersion& need)
{
    // The casts keep the low 16 bits of each part, so 65537 would be stored as 1.
    auto fill = [](std::uint16_t (&parts)[4], const vav::FirmwareVersion& v) {
        parts[0] = static_cast<std::uint16_t>(v.major);
        parts[1] = static_cast<std::uint16_t>(v.minor);
        parts[2] = static_cast<std::uint16_t>(v.patch);
        parts[3] = static_cast<std::uint16_t>(v.hardwareRevision);
    };
    FirmwarePayload p{};
    fill(p.have, have);
    fill(p.need, need);
    return p;
}

} // namespace

Event::Event()
    : Event(zizidu_event_paired, 0, nullptr)
{
}

// Clearing payload_ here is what leaves the unused bytes 0, since withPayload() overwrites only
// the front. Events without a payload are complete after this constructor.
Event::Event(zizidu_event_type_t type, std::uint64_t timestamp, zizidu_vav_t vav)
    : type_(type), vav_(vav), payload_{}, timestamp_(timestamp)
{
}

// Copies bytes with memcpy rather than casting payload_ to the struct, which avoids aliasing
// trouble and needs trivially copyable payloads. The template can live in this source file because
// its payload types are local to it.
template <typename Payload>
Event Event::withPayload(zizidu_event_type_t type, std::uint64_t timestamp, zizidu_vav_t vav, const Payload& payload)
{
    static_assert(sizeof(Payload) <= kPayloadSize, "payload does not fit the record");
    static_assert(std::is_trivially_copyable<Payload>::value, "payload must be plain bytes");
    Event event(type, timestamp, vav);
    std::memcpy(event.payload_, &payload, sizeof(Payload));
    return event;
}

// Returns a copy, so readers must not hand out pointers into the result. Reading with another
// type's layout is still defined, as all 24 payload bytes are set on construction.
template <typename Payload>
Payload Event::payloadAs() const
{
    static_assert(sizeof(Payload) <= kPayloadSize, "payload does not fit the record");
    Payload payload;
    std::memcpy(&payload, payload_, sizeof(Payload));
    return payload;
}

// Uses the same layout as the mismatch event, so firmwareVersion() serves both; the needed half
// holds a default-constructed version.
Event Event::paired(std::uint64_t timestamp, zizidu_vav_t vav, const vav::FirmwareVersion& firmware)
{
    return withPayload(zizidu_event_paired, timestamp, vav, firmwarePayload(firmware, vav::FirmwareVersion{}));
}

Event Event::unpaired(std::uint64_t timestamp, zizidu_vav_t vav)
{
    return Event(zizidu_event_unpaired, timestamp, vav);
}

Event Event::connected(std::uint64_t timestamp, zizidu_vav_t vav, const vav::FirmwareVersion& firmware)
{
    return withPayload(zizidu_event_connected, timestamp, vav, firmwarePayload(firmware, vav::FirmwareVersion{}));
}

Event Event::disconnected(std::uint64_t timestamp, zizidu_vav_t vav)
{
    return Event(zizidu_event_disconnected, timestamp, vav);
}

Event Event::armSynced(std::uint64_t timestamp, zizidu_vav_t vav, vav::Arm arm, vav::XDirection xDirection,
                       float rotation, vav::WarmupState warmupState)
{
    const ArmSyncedPayload p{static_cast<std::uint32_t>(arm), static_cast<std::uint32_t>(xDirection), rotation,
                             static_cast<std::uint32_t>(warmupState)};
    return withPayload(zizidu_event_arm_synced, timestamp, vav, p);
}

Event Event::armUnsynced(std::uint64_t timestamp, zizidu_vav_t vav)
{
    return Event(zizidu_event_arm_unsynced, timestamp, vav);
}

Event Event::orientation(std::uint64_t timestamp, zizidu_vav_t vav, const gatt::ImuValue& imu)
{
    OrientationPayload p{};
    p.quaternion[0] = imu.x;
    p.quaternion[1] = imu.y;
    p.quaternion[2] = imu.z;
    p.quaternion[3] = imu.w;
    // std::copy is bounded by the source alone, so the source arrays must not be longer than the
    // payload's three elements.
    std::copy(imu.accelerometer.begin(), imu.accelerometer.end(), p.accelerometer);
    std::copy(imu.gyroscope.begin(), imu.gyroscope.end(), p.gyroscope);
    return withPayload(zizidu_event_orientation, timestamp, vav, p);
}

Event Event::pose(std::uint64_t timestamp, zizidu_vav_t vav, vav::Pose pose)
{
    return withPayload(zizidu_event_pose, timestamp, vav, WordPayload{static_cast<std::uint32_t>(pose)});
}

// The cast to unsigned and back in rssi() keeps the value: -60 is stored as 196 and read as -60.
Event Event::rssi(std::uint64_t timestamp, zizidu_vav_t vav, std::int8_t rssi)
{
    return withPayload(zizidu_event_rssi, timestamp, vav, BytePayload{static_cast<std::uint8_t>(rssi)});
}

Event Event::unlocked(std::uint64_t timestamp, zizidu_vav_t vav)
{
    return Event(zizidu_event_unlocked, timestamp, vav);
}

Event Event::locked(std::uint64_t timestamp, zizidu_vav_t vav)
{
    return Event(zizidu_event_locked, timestamp, vav);
}

Event Event::emg(std::uint64_t timestamp, zizidu_vav_t vav, const gatt::EmgSample& sample)
{
    EmgPayload p{};
    std::copy(sample.begin(), sample.end(), p.samples);
    return withPayload(zizidu_event_emg, timestamp, vav, p);
}

Event Event::batteryLevel(std::uint64_t timestamp, zizidu_vav_t vav, std::uint8_t level)
{
    return withPayload(zizidu_event_battery_level, timestamp, vav, BytePayload{level});
}

Event Event::warmupCompleted(std::uint64_t timestamp, zizidu_vav_t vav, vav::WarmupResult result)
{
    return withPayload(zizidu_event_warmup_completed, timestamp, vav,
                       WordPayload{static_cast<std::uint32_t>(result)});
}

Event Event::featureVector(std::uint64_t timestamp, zizidu_vav_t vav, const gatt::FeatureVectorValue& fv)
{
    FeatureVectorPayload p{};
    std::copy(fv.values.begin(), fv.values.end(), p.values);
    p.motionArtifact = fv.motionArtifact;
    return withPayload(zizidu_event_feature_vector, timestamp, vav, p);
}

Event Event::firmwareVersionMismatch(std::uint64_t timestamp, zizidu_vav_t vav, const vav::FirmwareVersion& have,
                                     const vav::FirmwareVersion& need)
{
    return withPayload(zizidu_event_firmware_version_mismatch, timestamp, vav, firmwarePayload(have, need));
}

Event Event::dongleConnected(std::uint64_t timestamp)
{
    return Event(zizidu_event_dongle_connected, timestamp, nullptr);
}

Event Event::dongleDisconnected(std::uint64_t timestamp)
{
    return Event(zizidu_event_dongle_disconnected, timestamp, nullptr);
}

Event Event::logMessage(std::uint64_t timestamp, zizidu_vav_t vav, const gatt::LogTextValue& log)
{
    LogPayload p{};
    std::copy(log.bytes.begin(), log.bytes.end(), p.text);
    p.text[20] = '\0';
    // Decided from the received bytes, not from p.text, whose own terminator would make each
    // fragment look final. The bytes "abc" followed by 0 give 1; twenty non-zero bytes give 0.
    p.final = std::find(log.bytes.begin(), log.bytes.end(), '\0') != log.bytes.end() ? 1 : 0;
    return withPayload(zizidu_event_log_message, timestamp, vav, p);
}

Event Event::motionEvent(std::uint64_t timestamp, zizidu_vav_t vav, const gatt::MotionEventValue& motion)
{
    MotionPayload p{};
    p.type = motion.type;
    p.first = motion.first;
    p.second = motion.second;
    return withPayload(zizidu_event_motion_event, timestamp, vav, p);
}

Event Event::syncFailed(std::uint64_t timestamp, zizidu_vav_t vav, std::uint32_t syncResult)
{
    return withPayload(zizidu_event_sync_failed, timestamp, vav, WordPayload{syncResult});
}

Event Event::imuCalibrationResult(std::uint64_t timestamp, zizidu_vav_t vav, bool succeeded)
{
    const BytePayload p{static_cast<std::uint8_t>(succeeded ? 1 : 0)};
    return withPayload(zizidu_event_imu_calibration_result, timestamp, vav, p);
}

Event Event::mpf(std::uint64_t timestamp, zizidu_vav_t vav, const gatt::MpfValue& mpf)
{
    MpfPayload p{};
    std::copy(mpf.values.begin(), mpf.values.end(), p.values);
    return withPayload(zizidu_event_mpf, timestamp, vav, p);
}

std::uint16_t Event::firmwareVersion(std::uint32_t index) const
{
    return component(payloadAs<FirmwarePayload>().have, index);
}

std::uint16_t Event::neededFirmwareVersion(std::uint32_t index) const
{
    return component(payloadAs<FirmwarePayload>().need, index);
}

// Codes up to 0x7FFFFFFF keep their value, so the unknown pose 0xFFFF reads as 65535, not -1.
std::int32_t Event::firstWord() const
{
    return static_cast<std::int32_t>(payloadAs<WordPayload>().value);
}

std::uint32_t Event::xDirection() const
{
    return payloadAs<ArmSyncedPayload>().xDirection;
}

float Event::rotation() const
{
    return payloadAs<ArmSyncedPayload>().rotation;
}

std::uint32_t Event::warmupState() const
{
    return payloadAs<ArmSyncedPayload>().warmupState;
}

// A raw 16384 gives 1.0 and -8192 gives -0.5. The scale is a power of two, so the conversion to
// float loses nothing.
float Event::orientation(std::uint32_t index) const
{
    return scaled(payloadAs<OrientationPayload>().quaternion, index, 1.0f / 16384.0f);
}

// A raw 2048 gives 1.0, so the 16-bit range covers -16 to just under 16.
float Event::accelerometer(std::uint32_t index) const
{
    return scaled(payloadAs<OrientationPayload>().accelerometer, index, 1.0f / 2048.0f);
}

// A raw 16 gives 1.0, so the range is -2048 to 2047.9375.
float Event::gyroscope(std::uint32_t index) const
{
    return scaled(payloadAs<OrientationPayload>().gyroscope, index, 1.0f / 16.0f);
}

std::int8_t Event::rssi() const
{
    return static_cast<std::int8_t>(payloadAs<BytePayload>().value);
}

std::uint8_t Event::batteryLevel() const
{
    return payloadAs<BytePayload>().value;
}

std::int8_t Event::emg(std::uint32_t index) const
{
    return component(payloadAs<EmgPayload>().samples, index);
}

std::uint16_t Event::featureVector(std::uint32_t index) const
{
    return component(payloadAs<FeatureVectorPayload>().values, index);
}

std::uint8_t Event::motionArtifact() const
{
    return payloadAs<FeatureVectorPayload>().motionArtifact;
}

// These values are unsigned, so scaled(), which takes signed counts, does not fit: a raw 384 gives
// 3.0 and 65535 gives just under 512. The literal 8 must match the array length in MpfPayload.
float Event::mpf(std::uint32_t index) const
{
    const auto p = payloadAs<MpfPayload>();
    return index < 8 ? static_cast<float>(p.values[index]) * (1.0f / 128.0f) : 0.0f;
}

// Points into this record instead of going through payloadAs(), whose copy would be gone on
// return. The pointer is good only while this Event lives and is not overwritten, so don't keep it
// from a temporary.
const char* Event::logText() const
{
    // The text is the first member of the log layout, so it starts the payload.
    static_assert(offsetof(LogPayload, text) == 0, "log text must start the payload");
    return reinterpret_cast<const char*>(payload_);
}

std::uint8_t Event::logFinal() const
{
    return payloadAs<LogPayload>().final;
}

std::uint8_t Event::motionEventParam1() const
{
    return payloadAs<MotionPayload>().first;
}

std::uint8_t Event::motionEventParam2() const
{
    return payloadAs<MotionPayload>().second;
}

std::uint8_t Event::imuCalibrationSucceeded() const
{
    return payloadAs<BytePayload>().value;
}

// A member with its own copy logic, such as a std::string, would break this and stop the build.
static_assert(std::is_trivially_copyable<Event>::value, "events are copied as plain bytes");

} // namespace zizidu
