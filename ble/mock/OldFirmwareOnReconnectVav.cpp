#include "ble/mock/OldFirmwareOnReconnectVav.h"

namespace libble {

OldFirmwareOnReconnectVav::OldFirmwareOnReconnectVav(std::uint64_t address, std::int8_t rssi)
    : MockVav(address, rssi)
    , old_(address, rssi)
{
}

bool OldFirmwareOnReconnectVav::connect()
{
    // Only 'first or later' matters; stop counting so it never wraps.
    if (connections_ < 2)
        ++connections_;
    setConnected(true);
    return true;
}

bool OldFirmwareOnReconnectVav::read(std::uint16_t attributeHandle, std::vector<std::uint8_t>& value)
{
    if (connections_ < 2)
        return MockVav::read(attributeHandle, value);
    return old_.read(attributeHandle, value);
}

} // namespace libble
