#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace libble {

// A simulated Bluetooth LE peripheral behind the mock host. The plain one
// advertises an all-zero service UUID, connects at the first attempt and has
// no attributes. Not thread-safe: the mock host serialises every call.
class MockPeripheral {
public:
    using Uuid = std::array<std::uint8_t, 16>;

    MockPeripheral(std::uint64_t address, std::int8_t rssi, const Uuid& serviceUuid = Uuid{});
    virtual ~MockPeripheral() = default;

    MockPeripheral(const MockPeripheral&) = delete;
    MockPeripheral& operator=(const MockPeripheral&) = delete;

    // One connection attempt; true when it succeeded (connected is then set).
    virtual bool connect();
    // Appends the attribute's value to `value`; false (nothing appended) when
    // the peripheral has no such attribute.
    virtual bool read(std::uint16_t attributeHandle, std::vector<std::uint8_t>& value);
    virtual void write(std::uint16_t attributeHandle, const std::uint8_t* bytes, std::size_t size);

    std::uint64_t address() const { return address_; }
    const Uuid& serviceUuid() const { return serviceUuid_; }
    std::int8_t rssi() const { return rssi_; }
    bool connected() const { return connected_; }
    void setConnected(bool connected) { connected_ = connected; }

private:
    std::uint64_t address_;
    Uuid serviceUuid_;
    std::int8_t rssi_;
    bool connected_ = false;
};

} // namespace libble
