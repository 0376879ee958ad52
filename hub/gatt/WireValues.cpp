/*
 * Maps single codes between the armband and the library through stateless functions that don't
 * depend on each other. Small contiguous ranges are tested and then cast, while the rest are
 * matched value by value.
 */
#include "hub/gatt/WireValues.h"

namespace zizidu::gatt {

vav::Arm armFromWire(std::uint8_t code)
{
    switch (code) {
    case 1: return vav::Arm::Right;
    case 2: return vav::Arm::Left;
    case 0xFF: return vav::Arm::Unknown;
    // Only 0xFF gives Unknown; other unlisted codes, such as 0 or 3, become Right.
    default: return vav::Arm::Right;
    }
}

vav::XDirection xDirectionFromWire(std::uint8_t code)
{
    switch (code) {
    case 1: return vav::XDirection::TowardWrist;
    case 2: return vav::XDirection::TowardElbow;
    case 0xFF: return vav::XDirection::Unknown;
    default: return vav::XDirection::TowardWrist;
    }
}

vav::WarmupState warmupStateFromWire(std::uint8_t code)
{
    return code <= 2 ? static_cast<vav::WarmupState>(code) : vav::WarmupState::Unknown;
}

vav::WarmupResult warmupResultFromWire(std::uint8_t code)
{
    return code <= 2 ? static_cast<vav::WarmupResult>(code) : vav::WarmupResult::Unknown;
}

std::uint32_t syncResultFromWire(std::uint8_t code)
{
    return code >= 1 && code <= 6 ? code : 1;
}

vav::Pose poseFromWire(std::uint16_t code)
{
    // 0xFFFF fails the range test and reaches Unknown through the fallback.
    return code <= 5 ? static_cast<vav::Pose>(code) : vav::Pose::Unknown;
}

std::uint8_t emgModeToWire(std::uint32_t mode)
{
    // The test runs at full width before narrowing: 257 gives 0, whereas casting first would give
    // 1.
    return mode <= 5 ? static_cast<std::uint8_t>(mode) : 0;
}

std::uint8_t imuModeToWire(std::uint32_t mode)
{
    return mode <= 3 ? static_cast<std::uint8_t>(mode) : 0;
}

std::uint8_t classifierModeToWire(std::uint32_t mode)
{
    return mode == 1 ? 1 : 0;
}

std::uint8_t vibrationTypeToWire(std::uint32_t type)
{
    // Wire codes start at 1, so 2 becomes 3, while 3 falls back to 1.
    return type <= 2 ? static_cast<std::uint8_t>(type + 1) : 1;
}

std::uint8_t unlockTypeToWire(std::uint32_t type)
{
    return type == 1 ? 2 : 1;
}

std::uint8_t classifierTypeToWire(std::uint32_t type)
{
    return type == 1 ? 1 : 0;
}

std::uint8_t switchToWire(std::uint32_t mode)
{
    return mode == 1 ? 1 : 0;
}

} // namespace zizidu::gatt
