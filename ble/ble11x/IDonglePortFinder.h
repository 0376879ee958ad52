#pragma once

#include <cstdint>
#include <string>

namespace libble {
namespace ble11x {

// USB identity of the Bluetooth LE dongle.
constexpr std::uint16_t kDongleVendorId = 0x2458;
constexpr std::uint16_t kDongleProductId = 0x0001;

// Finds the serial device of a present USB device by its identity.
class IDonglePortFinder {
public:
    virtual ~IDonglePortFinder() = default;
    // The device path (for example /dev/ttyACM0), or "" when none is present.
    // Never throws.
    virtual std::string findDonglePort(std::uint16_t vendorId, std::uint16_t productId) = 0;
};

} // namespace ble11x
} // namespace libble
