#pragma once

#include "hub/EventCodes.h"
#include "hub/gatt/Payloads.h"
#include "hub/vav/Enums.h"
#include "hub/vav/FirmwareVersion.h"

#include <cstddef>
#include <cstdint>

namespace zizidu {

// One thing the hub reports, as a fixed-size value record copied whole through
// the hub queue: the type code, the armband it belongs to (null for the dongle
// events), the type's payload and the time of the transport event that caused
// it (microseconds since 1970-01-01 00:00 UTC). Payload bytes the type does
// not fill are 0. Nothing in a record points anywhere but at its armband.
//
// Records are made by the named constructors, one per type, and read by the
// readers below. A reader reads its field's bytes whatever the record's type,
// and a component index beyond the field gives 0.
class Event {
public:
    // A zeroed record (type paired, no armband, time 0); only for containers.
    Event();

    static Event paired(std::uint64_t timestamp, zizidu_vav_t vav, const vav::FirmwareVersion& firmware);
    static Event unpaired(std::uint64_t timestamp, zizidu_vav_t vav);
    static Event connected(std::uint64_t timestamp, zizidu_vav_t vav, const vav::FirmwareVersion& firmware);
    static Event disconnected(std::uint64_t timestamp, zizidu_vav_t vav);
    static Event armSynced(std::uint64_t timestamp, zizidu_vav_t vav, vav::Arm arm, vav::XDirection xDirection,
                           float rotation, vav::WarmupState warmupState);
    static Event armUnsynced(std::uint64_t timestamp, zizidu_vav_t vav);
    // Stores the quaternion as x, y, z, w; the wire sends w first.
    static Event orientation(std::uint64_t timestamp, zizidu_vav_t vav, const gatt::ImuValue& imu);
    static Event pose(std::uint64_t timestamp, zizidu_vav_t vav, vav::Pose pose);
    static Event rssi(std::uint64_t timestamp, zizidu_vav_t vav, std::int8_t rssi);
    static Event unlocked(std::uint64_t timestamp, zizidu_vav_t vav);
    static Event locked(std::uint64_t timestamp, zizidu_vav_t vav);
    static Event emg(std::uint64_t timestamp, zizidu_vav_t vav, const gatt::EmgSample& sample);
    static Event batteryLevel(std::uint64_t timestamp, zizidu_vav_t vav, std::uint8_t level);
    static Event warmupCompleted(std::uint64_t timestamp, zizidu_vav_t vav, vav::WarmupResult result);
    static Event featureVector(std::uint64_t timestamp, zizidu_vav_t vav, const gatt::FeatureVectorValue& fv);
    // The firmware versions are carried as 16-bit parts.
    static Event firmwareVersionMismatch(std::uint64_t timestamp, zizidu_vav_t vav, const vav::FirmwareVersion& have,
                                         const vav::FirmwareVersion& need);
    static Event dongleConnected(std::uint64_t timestamp);
    static Event dongleDisconnected(std::uint64_t timestamp);
    static Event logMessage(std::uint64_t timestamp, zizidu_vav_t vav, const gatt::LogTextValue& log);
    static Event motionEvent(std::uint64_t timestamp, zizidu_vav_t vav, const gatt::MotionEventValue& motion);
    static Event syncFailed(std::uint64_t timestamp, zizidu_vav_t vav, std::uint32_t syncResult);
    static Event imuCalibrationResult(std::uint64_t timestamp, zizidu_vav_t vav, bool succeeded);
    static Event mpf(std::uint64_t timestamp, zizidu_vav_t vav, const gatt::MpfValue& mpf);

    zizidu_event_type_t type() const { return type_; }
    zizidu_vav_t vav() const { return vav_; }
    std::uint64_t timestamp() const { return timestamp_; }

    // Firmware version part 0..3 (major, minor, patch, hardware revision):
    // paired, connected, and the armband's version of a mismatch.
    std::uint16_t firmwareVersion(std::uint32_t index) const;
    // The version a mismatch asks for.
    std::uint16_t neededFirmwareVersion(std::uint32_t index) const;
    // The payload's first 32-bit word: the arm of arm synced, the pose, the
    // warm-up result, the sync result, the motion event type.
    std::int32_t firstWord() const;
    std::uint32_t xDirection() const;
    float rotation() const;
    std::uint32_t warmupState() const;
    // Index 0..3 = x, y, z, w, scaled by 1/16384.
    float orientation(std::uint32_t index) const;
    // Index 0..2 = x, y, z, scaled by 1/2048.
    float accelerometer(std::uint32_t index) const;
    // Index 0..2 = x, y, z, scaled by 1/16.
    float gyroscope(std::uint32_t index) const;
    std::int8_t rssi() const;
    std::uint8_t batteryLevel() const;
    std::int8_t emg(std::uint32_t index) const;
    std::uint16_t featureVector(std::uint32_t index) const;
    std::uint8_t motionArtifact() const;
    // Index 0..7, scaled by 1/128.
    float mpf(std::uint32_t index) const;
    // The fragment's text, at most 20 characters and always terminated.
    const char* logText() const;
    // Non-zero when the fragment ends a log message: it held a 0 byte. A full
    // 20-byte fragment is continued by the next one.
    std::uint8_t logFinal() const;
    std::uint8_t motionEventParam1() const;
    std::uint8_t motionEventParam2() const;
    // 1 when the IMU calibration succeeded, 0 when it failed.
    std::uint8_t imuCalibrationSucceeded() const;

    // Room for the largest payload (the log fragment: 20 text bytes, a
    // terminator and the final flag).
    static constexpr std::size_t kPayloadSize = 24;

private:
    Event(zizidu_event_type_t type, std::uint64_t timestamp, zizidu_vav_t vav);

    template <typename Payload>
    static Event withPayload(zizidu_event_type_t type, std::uint64_t timestamp, zizidu_vav_t vav,
                             const Payload& payload);
    template <typename Payload>
    Payload payloadAs() const;

    zizidu_event_type_t type_;
    zizidu_vav_t vav_;
    alignas(8) unsigned char payload_[kPayloadSize];
    std::uint64_t timestamp_;
};

} // namespace zizidu

typedef zizidu::Event zizidu_event_t;
