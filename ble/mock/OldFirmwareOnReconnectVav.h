#pragma once

#include "ble/mock/MockVav.h"
#include "ble/mock/OldVersionVav.h"

#include <cstdint>

namespace libble {

// A simulated armband that reports current firmware on its first connection
// and, from its second connection on, answers reads as an armband with too
// old firmware (with that armband's own name). Writes always reach the outer
// armband.
class OldFirmwareOnReconnectVav : public MockVav {
public:
    OldFirmwareOnReconnectVav(std::uint64_t address, std::int8_t rssi);

    bool connect() override;
    bool read(std::uint16_t attributeHandle, std::vector<std::uint8_t>& value) override;

private:
    std::uint32_t connections_ = 0;
    OldVersionVav old_;
};

} // namespace libble
