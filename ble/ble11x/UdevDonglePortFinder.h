#pragma once

#include "ble/ble11x/IDonglePortFinder.h"

namespace libble {
namespace ble11x {

// Looks the dongle up through libudev: the tty whose USB device parent carries
// the wanted idVendor/idProduct. With several matches the lowest device path
// wins, so repeated searches agree.
class UdevDonglePortFinder : public IDonglePortFinder {
public:
    std::string findDonglePort(std::uint16_t vendorId, std::uint16_t productId) override;
};

} // namespace ble11x
} // namespace libble
