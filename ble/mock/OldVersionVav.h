#pragma once

#include "ble/mock/MockVav.h"

namespace libble {

// A simulated armband whose firmware (0.1.100.7) is too old for the hub.
class OldVersionVav : public MockVav {
public:
    OldVersionVav(std::uint64_t address, std::int8_t rssi)
        : MockVav(address, rssi, Firmware{0, 1, 100, 7})
    {
    }
};

} // namespace libble
