/*
 * Turns each kind of host report into one fixed-size record. The named factories pack a connection
 * number and an address or attribute handle into a single 64-bit word and pass it to the general
 * constructor, which splits it again, stamps the current time and copies the payload. Scan results
 * and RSSI readings then set the extra fields that constructor does not take.
 */
#include "ble/Event.h"

#include "common/EventClock.h"

#include <cstring>
#include <stdexcept>

namespace libble {

namespace {
constexpr std::uint64_t kAddressMask = 0xFFFFFFFFFFFFull;
}

Event::Event()
    : type_(EventType::ScanResult)
    , timestamp_(0)
    , address_(0)
    , connection_(0)
    , dataSize_(0)
    , data_()
    , serviceUuid_()
    , hasServiceUuid_(0)
    , rssi_(0)
{
}

// Delegating to the default constructor first zeroes every field, so whatever a type does not set
// reads as zero.
Event::Event(EventType type, std::uint64_t addressAndConnection, const std::uint8_t* data, std::size_t size)
    : Event()
{
    timestamp_ = currentTimeMicros();
    // This check protects the fixed buffer from the copy below and keeps the size within the eight
    // bits that store it.
    if (size > kMaxDataSize)
        throw std::runtime_error("Event::Event() - Attribute data too large");
    type_ = type;
    address_ = addressAndConnection & kAddressMask;
    // For connection 3 and handle 0x0012 the word is 0x0003000000000012, which gives connection 3
    // and address 0x12. Bits 63..56 are dropped.
    connection_ = static_cast<std::uint8_t>((addressAndConnection >> 48) & 0xFF);
    dataSize_ = static_cast<std::uint8_t>(size);
    // Most factories pass a null pointer with size 0, and memcpy must not be given null even for
    // zero bytes.
    if (size != 0)
        std::memcpy(data_, data, size);
}

Event Event::attributeValue(std::uint8_t connection, std::uint16_t attributeHandle, const std::uint8_t* data,
                            std::size_t size)
{
    return Event(EventType::AttributeValue, (std::uint64_t(connection) << 48) | attributeHandle, data, size);
}

Event Event::scanResult(std::uint64_t address, const std::array<std::uint8_t, kUuidSize>& serviceUuid,
                        std::int8_t rssi)
{
    Event event(EventType::ScanResult, address & kAddressMask, nullptr, 0);
    std::memcpy(event.serviceUuid_, serviceUuid.data(), kUuidSize);
    event.hasServiceUuid_ = 1;
    event.rssi_ = rssi;
    return event;
}

Event Event::connected(std::uint8_t connection, std::uint64_t address)
{
    return Event(EventType::Connected, (std::uint64_t(connection) << 48) | (address & kAddressMask), nullptr, 0);
}

Event Event::disconnected(std::uint8_t connection)
{
    return Event(EventType::Disconnected, std::uint64_t(connection) << 48, nullptr, 0);
}

Event Event::connectFailed(std::uint64_t address)
{
    return Event(EventType::ConnectFailed, address & kAddressMask, nullptr, 0);
}

Event Event::rssiReading(std::uint8_t connection, std::int8_t rssi)
{
    Event event(EventType::Rssi, std::uint64_t(connection) << 48, nullptr, 0);
    event.rssi_ = rssi;
    return event;
}

Event Event::hostConnected() { return Event(EventType::HostConnected, 0, nullptr, 0); }
Event Event::hostDisconnected() { return Event(EventType::HostDisconnected, 0, nullptr, 0); }
Event Event::discoveryFailed() { return Event(EventType::DiscoveryFailed, 0, nullptr, 0); }
Event Event::connectProcedureFailed() { return Event(EventType::ConnectProcedureFailed, 0, nullptr, 0); }

Event Event::writeCompleted(std::uint8_t connection, std::uint16_t attributeHandle, std::uint16_t result)
{
    // A result of 0x0102 is stored as the bytes 02 01, whatever the machine's byte order.
    const std::uint8_t bytes[2] = {std::uint8_t(result & 0xFF), std::uint8_t(result >> 8)};
    return Event(EventType::WriteCompleted, (std::uint64_t(connection) << 48) | attributeHandle, bytes, sizeof bytes);
}

} // namespace libble
