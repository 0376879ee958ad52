/*
 * Supplies defaults for derived peripherals to override: connecting succeeds, a read finds
 * nothing.
 */
#include "ble/mock/MockPeripheral.h"

namespace libble {

MockPeripheral::MockPeripheral(std::uint64_t address, std::int8_t rssi, const Uuid& serviceUuid)
    : address_(address)
    , serviceUuid_(serviceUuid)
    , rssi_(rssi)
{
}

bool MockPeripheral::connect()
{
    connected_ = true;
    return true;
}

bool MockPeripheral::read(std::uint16_t, std::vector<std::uint8_t>&)
{
    return false;
}

// The value is dropped without notice, as no attribute could hold it.
void MockPeripheral::write(std::uint16_t, const std::uint8_t*, std::size_t)
{
}

} // namespace libble
