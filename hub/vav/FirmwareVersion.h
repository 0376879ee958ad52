#pragma once

#include <cstdint>

namespace vav {

// The armband's firmware version. The armband sends each part as 16 bits and
// hub event records carry them as 16 bits; listeners get 32-bit parts.
struct FirmwareVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    std::uint32_t hardwareRevision = 0;

    friend bool operator==(const FirmwareVersion& a, const FirmwareVersion& b)
    {
        return a.major == b.major && a.minor == b.minor && a.patch == b.patch &&
               a.hardwareRevision == b.hardwareRevision;
    }
    friend bool operator!=(const FirmwareVersion& a, const FirmwareVersion& b) { return !(a == b); }
};

} // namespace vav
