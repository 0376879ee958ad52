/*
 * Answers attribute reads of a simulated armband from its member values. Each known handle appends
 * its bytes to the caller's vector and returns true; an unknown one leaves the vector alone. Of
 * the writes, only the name has an effect, and a later read returns it.
 */
#include "ble/mock/MockVav.h"

namespace libble {

// d5060001-a904-deb9-4748-2c7f4a124842, least significant byte first.
const MockPeripheral::Uuid MockVav::kControlServiceUuid = {
    0x42, 0x48, 0x12, 0x4a, 0x7f, 0x2c, 0x48, 0x47, 0xb9, 0xde, 0x04, 0xa9, 0x01, 0x00, 0x06, 0xd5};

MockVav::MockVav(std::uint64_t address, std::int8_t rssi, const Firmware& firmware)
    : MockPeripheral(address, rssi, kControlServiceUuid)
    , firmware_(firmware)
{
}

bool MockVav::read(std::uint16_t attributeHandle, std::vector<std::uint8_t>& value)
{
    switch (attributeHandle) {
    case kInfoHandle: {
        // Bytes the library does not use, and byte 11 (stream with
        // indications), stay 0.
        std::uint8_t info[20] = {};
        info[0] = 0x11;
        info[1] = 0xFF;
        // The high byte, info[7], stays 0, so the two bytes read as 4.
        info[6] = 4; // unlock pose, little-endian
        info[8] = infoBytes_[0];
        info[9] = infoBytes_[1];
        info[10] = infoBytes_[2];
        value.insert(value.end(), info, info + sizeof info);
        return true;
    }
    case kFirmwareHandle:
        for (std::uint16_t part : firmware_) {
            // Low byte first: a part of 0x0102 is sent as 02 01.
            value.push_back(static_cast<std::uint8_t>(part & 0xFF));
            value.push_back(static_cast<std::uint8_t>(part >> 8));
        }
        return true;
    case kBatteryHandle:
        value.push_back(batteryLevel_);
        return true;
    case kNameHandle:
        // No terminator is added; the value's length is the name's length.
        value.insert(value.end(), name_.begin(), name_.end());
        return true;
    default:
        return false;
    }
}

void MockVav::write(std::uint16_t attributeHandle, const std::uint8_t* bytes, std::size_t size)
{
    // Writes to other handles are ignored.
    if (attributeHandle == kNameHandle)
        name_.assign(reinterpret_cast<const char*>(bytes), size);
}

} // namespace libble
