#pragma once

#include <cstdint>

// Library values of what the armband reports. These are the numbers stored in
// hub event records and handed to listeners; the armband's own wire codes are
// mapped onto them in hub/gatt/WireValues.h.
namespace vav {

enum class Pose : std::uint32_t {
    Rest = 0,
    Fist = 1,
    WaveIn = 2,
    WaveOut = 3,
    FingersSpread = 4,
    DoubleTap = 5,
    Unknown = 0xFFFF,
};

enum class Arm : std::uint32_t {
    Right = 0,
    Left = 1,
    Unknown = 2,
};

enum class XDirection : std::uint32_t {
    TowardWrist = 0,
    TowardElbow = 1,
    Unknown = 2,
};

enum class WarmupState : std::uint32_t {
    Unknown = 0,
    Cold = 1,
    Warm = 2,
};

enum class WarmupResult : std::uint32_t {
    Unknown = 0,
    Success = 1,
    FailedTimeout = 2,
};

} // namespace vav
