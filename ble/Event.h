#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace libble {

// Type codes of transport events; the numbers are part of the C interface.
enum class EventType : std::uint32_t {
    ScanResult = 0,
    Connected = 1,
    Disconnected = 2,
    AttributeValue = 3,
    ConnectFailed = 4,
    Rssi = 5,
    HostConnected = 6,
    HostDisconnected = 7,
    DiscoveryFailed = 8,
    ConnectProcedureFailed = 9,
    WriteCompleted = 10,
};

// One thing the Bluetooth LE host reports, copied by value into the event
// queue. Fields a type does not use are zero. For attribute values the address
// storage holds the 16-bit attribute handle.
class Event {
public:
    static constexpr std::size_t kMaxDataSize = 22;
    static constexpr std::size_t kUuidSize = 16;

    // An all-zero record (type ScanResult, no timestamp); only for containers.
    Event();

    // The general form: `addressAndConnection` carries the 48-bit address in
    // bits 47..0 and the connection in bits 55..48. Throws std::runtime_error
    // when `size` exceeds kMaxDataSize.
    Event(EventType type, std::uint64_t addressAndConnection, const std::uint8_t* data, std::size_t size);

    static Event attributeValue(std::uint8_t connection, std::uint16_t attributeHandle,
                                const std::uint8_t* data, std::size_t size);
    static Event scanResult(std::uint64_t address, const std::array<std::uint8_t, kUuidSize>& serviceUuid,
                            std::int8_t rssi);
    static Event connected(std::uint8_t connection, std::uint64_t address);
    static Event disconnected(std::uint8_t connection);
    static Event connectFailed(std::uint64_t address);
    static Event rssiReading(std::uint8_t connection, std::int8_t rssi);
    static Event hostConnected();
    static Event hostDisconnected();
    static Event discoveryFailed();
    static Event connectProcedureFailed();
    // The end of an attribute write: `result` 0 when the peripheral took the
    // value, else the dongle's error code (or kWriteTimedOut). The data holds
    // the result, least significant byte first.
    static Event writeCompleted(std::uint8_t connection, std::uint16_t attributeHandle, std::uint16_t result);
    static constexpr std::uint16_t kWriteTimedOut = 0xFFFF;

    EventType type() const { return type_; }
    std::uint64_t timestamp() const { return timestamp_; }
    std::uint64_t address() const { return address_; }
    std::uint16_t handle() const { return static_cast<std::uint16_t>(address_ & 0xFFFF); }
    std::uint8_t connection() const { return connection_; }
    std::uint8_t dataSize() const { return dataSize_; }
    const std::uint8_t* data() const { return data_; }
    // Null unless this is a scan result.
    const std::uint8_t* serviceUuid() const { return hasServiceUuid_ ? serviceUuid_ : nullptr; }
    std::int8_t rssi() const { return rssi_; }

private:
    EventType type_;
    std::uint64_t timestamp_;
    std::uint64_t address_;
    std::uint8_t connection_;
    std::uint8_t dataSize_;
    std::uint8_t data_[kMaxDataSize];
    std::uint8_t serviceUuid_[kUuidSize];
    std::uint8_t hasServiceUuid_;
    std::int8_t rssi_;
};

} // namespace libble
