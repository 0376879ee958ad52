/*
 * Checks what an event holds after each way of building it: through the general constructor or
 * through a named factory for one kind of event. Address, connection and attribute handle share
 * packed storage, so the tests read every accessor back, including those that should stay zero.
 * Attribute data sits in a fixed buffer inside the event, which is why its size limit and its zero
 * fill are tested. The time stamp is taken during construction and is compared with clock readings
 * around it.
 */
#include "ble/Event.h"
#include "ble/IHost.h"

#include "common/EventClock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

using libble::Event;
using libble::EventType;

namespace {

TEST(Event, AttributeValueCarriesUpTo22Bytes)
{
    // One byte more than fits, so the rejected call below still points at 23 readable bytes. The
    // values run from 1 to 23, so a shifted or dropped byte differs from its neighbour.
    std::vector<std::uint8_t> bytes(23);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i + 1);

    const Event full = Event::attributeValue(3, 0x0027, bytes.data(), 22);
    EXPECT_EQ(full.type(), EventType::AttributeValue);
    EXPECT_EQ(full.dataSize(), 22);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 22, full.data()));
    // The address storage holds the attribute handle, nothing above it.
    EXPECT_EQ(full.address(), 0x0027u);
    EXPECT_EQ(full.handle(), 0x0027);
    EXPECT_EQ(full.connection(), 3);

    try {
        Event::attributeValue(3, 0x0027, bytes.data(), 23);
        ADD_FAILURE() << "23 bytes were accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Event::Event() - Attribute data too large");
    }

    // A null pointer is accepted with size 0, and the unused buffer reads as zeros up to its full
    // length.
    const Event empty = Event::attributeValue(0, 0x0003, nullptr, 0);
    EXPECT_EQ(empty.dataSize(), 0);
    EXPECT_TRUE(std::all_of(empty.data(), empty.data() + Event::kMaxDataSize, [](std::uint8_t b) { return b == 0; }));
}

TEST(Event, GeneralFormTakesTheConnectionFromAboveTheAddress)
{
    // The low 48 bits are the address and the connection starts at bit 48: 0x0005'0123456789AB
    // gives 0x0123456789AB and 5.
    const Event event(EventType::Connected, 0x00050123456789ABull, nullptr, 0);
    EXPECT_EQ(event.address(), 0x0123456789ABu);
    EXPECT_EQ(event.connection(), 5);
}

TEST(Event, EachTypeSetsOnlyItsFields)
{
    const std::array<std::uint8_t, 16> uuid{ 0x42, 0x48, 0x12, 0x4a };
    const std::uint64_t address = 0xC0FFEE000001;
    const struct {
        Event event;
        EventType type;
        std::uint64_t address;
        std::uint8_t connection;
        std::int8_t rssi;
        bool hasUuid;
    } cases[] = {
        { Event::scanResult(address, uuid, -40), EventType::ScanResult, address, 0, -40, true },
        { Event::connected(2, address), EventType::Connected, address, 2, 0, false },
        { Event::disconnected(2), EventType::Disconnected, 0, 2, 0, false },
        { Event::connectFailed(address), EventType::ConnectFailed, address, 0, 0, false },
        { Event::rssiReading(1, -70), EventType::Rssi, 0, 1, -70, false },
        { Event::hostConnected(), EventType::HostConnected, 0, 0, 0, false },
        { Event::hostDisconnected(), EventType::HostDisconnected, 0, 0, 0, false },
        { Event::discoveryFailed(), EventType::DiscoveryFailed, 0, 0, 0, false },
        { Event::connectProcedureFailed(), EventType::ConnectProcedureFailed, 0, 0, 0, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        EXPECT_EQ(c.event.type(), c.type);
        EXPECT_EQ(c.event.address(), c.address);
        EXPECT_EQ(c.event.connection(), c.connection);
        EXPECT_EQ(c.event.rssi(), c.rssi);
        EXPECT_EQ(c.event.dataSize(), 0);
        // Without a service the accessor gives null, not a pointer to zeros.
        EXPECT_EQ(c.event.serviceUuid() != nullptr, c.hasUuid);
        if (c.hasUuid) {
            EXPECT_TRUE(std::equal(uuid.begin(), uuid.end(), c.event.serviceUuid()));
        }
    }
}

TEST(Event, IsStampedWithTheWallClock)
{
    // Both bounds are inclusive, because all three readings can fall in the same microsecond.
    const std::uint64_t before = currentTimeMicros();
    const Event event = Event::hostConnected();
    const std::uint64_t after = currentTimeMicros();
    EXPECT_GE(event.timestamp(), before);
    EXPECT_LE(event.timestamp(), after);
}

} // namespace
