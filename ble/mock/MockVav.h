#pragma once

#include "ble/mock/MockPeripheral.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace libble {

// A simulated armband: advertises the armband control service and answers
// reads of its name, battery level, info and firmware attributes. A write to
// the name attribute renames it; other writes are ignored.
class MockVav : public MockPeripheral {
public:
    // major, minor, patch, hardware revision
    using Firmware = std::array<std::uint16_t, 4>;

    static constexpr std::uint16_t kNameHandle = 0x03;
    static constexpr std::uint16_t kBatteryHandle = 0x11;
    static constexpr std::uint16_t kInfoHandle = 0x15;
    static constexpr std::uint16_t kFirmwareHandle = 0x17;

    // The control service UUID as it arrives in a scan result.
    static const Uuid kControlServiceUuid;

    MockVav(std::uint64_t address, std::int8_t rssi, const Firmware& firmware = Firmware{1, 5, 111, 7});

    bool read(std::uint16_t attributeHandle, std::vector<std::uint8_t>& value) override;
    void write(std::uint16_t attributeHandle, const std::uint8_t* bytes, std::size_t size) override;

private:
    Firmware firmware_;
    std::uint8_t batteryLevel_ = 44;
    // Info attribute bytes 8, 9 and 10: active classifier type and index,
    // custom classifier stored.
    std::array<std::uint8_t, 3> infoBytes_{2, 5, 1};
    std::string name_ = "Mock Vav";
};

} // namespace libble
