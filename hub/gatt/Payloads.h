#pragma once

#include "hub/vav/Enums.h"

#include <array>
#include <cstdint>
#include <string>

// Attribute values as read from the armband, after the size check. Raw
// sensor values stay raw: the scales are applied by the event readers.
namespace zizidu::gatt {

// Info attribute (0x15): the parts the library uses.
struct ArmbandInfo {
    vav::Pose unlockPose = vav::Pose::Unknown;
    std::uint8_t classifierType = 0;
    std::uint8_t classifierIndex = 0;
    std::uint8_t customClassifier = 0;   // 1: a custom classifier is stored on the armband
    bool streamWithIndications = false;  // stream configuration writes use indications
};

// IMU data (0x1C) in wire order: quaternion w, x, y, z (1/16384),
// accelerometer (1/2048), gyroscope (1/16).
struct ImuValue {
    std::int16_t w = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::int16_t z = 0;
    std::array<std::int16_t, 3> accelerometer{};
    std::array<std::int16_t, 3> gyroscope{};
};

// Motion event (0x1F): the type and two bytes passed on as they are.
struct MotionEventValue {
    std::uint8_t type = 0;
    std::uint8_t first = 0;
    std::uint8_t second = 0;
};

enum class ClassifierEventKind : std::uint8_t {
    ArmSynced = 1,
    ArmUnsynced = 2,
    Pose = 3,
    Unlocked = 4,
    Locked = 5,
    SyncFailed = 6,
    WarmupCompleted = 7,
};

// Classifier event (0x23) with its values mapped to library values. Only the
// fields of its kind are set; the others keep their defaults.
struct ClassifierEvent {
    ClassifierEventKind kind = ClassifierEventKind::ArmUnsynced;
    vav::Arm arm = vav::Arm::Unknown;                            // arm synced
    vav::XDirection xDirection = vav::XDirection::Unknown;       // arm synced
    vav::WarmupState warmupState = vav::WarmupState::Unknown;    // arm synced
    float rotation = 0.0f;                                       // arm synced
    vav::Pose pose = vav::Pose::Unknown;                         // pose
    std::uint32_t syncResult = 0;                                // sync failed
    vav::WarmupResult warmupResult = vav::WarmupResult::Unknown; // warm-up completed
};

// One EMG sample: a signed value per sensor.
using EmgSample = std::array<std::int8_t, 8>;

// A 16-byte EMG notification: two consecutive samples, first one first.
struct EmgValue {
    std::array<EmgSample, 2> samples{};
};

// A 20-byte notification of the high-rate EMG channel pairs, before pairing.
struct HighRateEmgValue {
    std::array<std::int8_t, 20> bytes{};
};

// Feature vector (0x27).
struct FeatureVectorValue {
    std::array<std::uint16_t, 8> values{};
    std::uint8_t motionArtifact = 0;
};

// MPF values from an EMG channel in EMG mode 5 (raw, 1/128).
struct MpfValue {
    std::array<std::uint16_t, 8> values{};
};

// Log text (0x38): 20 bytes, padded with 0 when the text is shorter.
struct LogTextValue {
    std::array<char, 20> bytes{};

    // The text up to the first 0 byte; all 20 bytes when none is 0.
    std::string text() const;
};

} // namespace zizidu::gatt
