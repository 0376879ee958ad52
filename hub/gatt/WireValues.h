#pragma once

#include "hub/vav/Enums.h"

#include <cstdint>

// Translation between the armband's wire codes and the library's values, in
// both directions. Every function is total: a code the table does not know
// maps to the stated fallback, never to an out-of-range library value.
namespace zizidu::gatt {

// Armband to library.
vav::Arm armFromWire(std::uint8_t code);                    // 1 right, 2 left, 0xFF unknown, else right
vav::XDirection xDirectionFromWire(std::uint8_t code);      // 1 wrist, 2 elbow, 0xFF unknown, else wrist
vav::WarmupState warmupStateFromWire(std::uint8_t code);    // 0..2 as they are, else unknown
vav::WarmupResult warmupResultFromWire(std::uint8_t code);  // 0..2 as they are, else unknown
std::uint32_t syncResultFromWire(std::uint8_t code);        // 1..6 as they are, else 1
vav::Pose poseFromWire(std::uint16_t code);                 // 0..5 and 0xFFFF as they are, else unknown

// Library to armband, for command frames.
std::uint8_t emgModeToWire(std::uint32_t mode);             // 0..5 as they are, else 0
std::uint8_t imuModeToWire(std::uint32_t mode);             // 0..3 as they are, else 0
std::uint8_t classifierModeToWire(std::uint32_t mode);      // 1 on, else 0
std::uint8_t vibrationTypeToWire(std::uint32_t type);       // 0 short, 1 medium, 2 long -> 1, 2, 3; else 1
std::uint8_t unlockTypeToWire(std::uint32_t type);          // 0 timed -> 1, 1 hold -> 2; else 1
std::uint8_t classifierTypeToWire(std::uint32_t type);      // 1 custom, else 0 built-in
std::uint8_t switchToWire(std::uint32_t mode);              // log and sleep modes: 1 on, else 0

} // namespace zizidu::gatt
