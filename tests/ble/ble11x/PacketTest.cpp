/*
 * Builds packets in memory and checks how their headers, payloads and addresses are read back.
 * makePacket() fills the four header bytes and the payload, payload_as() turns the payload into a
 * message struct, and readError() reduces acceptance or refusal to a string that a table can
 * compare. The tests share no state, so they can run in any order.
 */
#include "ble/ble11x/Packet.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace libble::ble11x;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Compared word for word with what payload_as() throws, so rewording either message there breaks
// the size table below.
const std::string kDoesNotMatch = "Packet::payload_as(): Payload size does not match type being converted to.";
const std::string kNotSufficient = "Packet::payload_as(): Payload size not sufficient for type being converted to.";

// The announced length is separate from the payload so that a header can claim more than was
// supplied. Its upper three bits share the first byte with `byte0`, which must leave them clear:
// 0x703 with 0x80 gives 0x87, then 0x03.
Packet makePacket(std::uint8_t byte0, std::uint8_t messageClass, std::uint8_t id, const Bytes& payload,
    std::size_t announced)
{
    Packet packet;
    packet.header()[0] = static_cast<std::uint8_t>(byte0 | ((announced >> 8) & 0x07));
    packet.header()[1] = static_cast<std::uint8_t>(announced & 0xFF);
    packet.header()[2] = messageClass;
    packet.header()[3] = id;
    // Stops at the packet's capacity, so a 70-byte payload can't run past the buffer while the
    // header still announces 70.
    std::copy_n(payload.begin(), std::min(payload.size(), Packet::kMaxPayloadSize), packet.payload());
    return packet;
}

Packet makePacket(std::uint8_t byte0, std::uint8_t messageClass, std::uint8_t id, const Bytes& payload)
{
    return makePacket(byte0, messageClass, id, payload, payload.size());
}

// The error text of reading `packet` as T, or "" when it is accepted.
template <typename T>
std::string readError(const Packet& packet)
{
    // Catches std::runtime_error alone; an exception of another kind leaves the function and fails
    // the test instead of being compared as text.
    try {
        packet.payload_as<T>();
        return "";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

} // namespace

TEST(PayloadAs, AppliesTheExactAndMinimumSizeRules)
{
    struct Case {
        const char* name;
        std::size_t size;
        std::function<std::string(const Packet&)> read;
        std::string expected;
    };
    // Messages of fixed size need an exact match, while those with a trailing array, and get_info,
    // need a minimum. For attribute_value that is 5: connection 1, handle 2, type 1, length byte
    // 1. For scan_response it is 11, with the six address bytes included.
    const Case cases[] = {
        { "get_rssi, 2", 2, readError<ble_msg_connection_get_rssi_rsp_t>, "" },
        { "get_rssi, 3", 3, readError<ble_msg_connection_get_rssi_rsp_t>, kDoesNotMatch },
        { "get_rssi, 1", 1, readError<ble_msg_connection_get_rssi_rsp_t>, kDoesNotMatch },
        { "get_connections, 0", 0, readError<ble_msg_system_get_connections_rsp_t>, kDoesNotMatch },
        { "status, 16", 16, readError<ble_msg_connection_status_evt_t>, "" },
        { "status, 15", 15, readError<ble_msg_connection_status_evt_t>, kDoesNotMatch },
        { "attribute_value, 4", 4, readError<ble_msg_attclient_attribute_value_evt_t>, kNotSufficient },
        { "attribute_value, 5 (empty value)", 5, readError<ble_msg_attclient_attribute_value_evt_t>, "" },
        { "attribute_value, 60", 60, readError<ble_msg_attclient_attribute_value_evt_t>, "" },
        { "scan_response, 10", 10, readError<ble_msg_gap_scan_response_evt_t>, kNotSufficient },
        { "scan_response, 11", 11, readError<ble_msg_gap_scan_response_evt_t>, "" },
        { "get_info, 11", 11, readError<ble_msg_system_get_info_rsp_t>, kNotSufficient },
        { "get_info, 13 (newer firmware, longer answer)", 13, readError<ble_msg_system_get_info_rsp_t>, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The payload is all zeros and the class and id stay 0 for each type, so the outcome
        // depends on the size alone.
        EXPECT_EQ(c.read(makePacket(0, 0, 0, Bytes(c.size))), c.expected);
    }
}

TEST(PayloadAs, DecodesLittleEndianFieldsInOrder)
{
    // The sizes add up to the exact 16: 1 + 1 + 6 + 1 + 2 + 2 + 2 + 1. The two-byte fields come
    // low byte first, so 0x02, 0x01 reads as 0x0102.
    const Packet status = makePacket(0x80, 3, 0,
        { 0x02, 0x05, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x01, 0x06, 0x00, 0x40, 0x00, 0x02, 0x01, 0xFF });
    const auto s = status.payload_as<ble_msg_connection_status_evt_t>();
    EXPECT_EQ(s.connection, 2);
    EXPECT_EQ(s.flags, 5);
    // Address bytes keep their received order; they are not swapped like the integers.
    EXPECT_EQ(s.address, (bd_addr{ 0x11, 0x22, 0x33, 0x44, 0x55, 0x66 }));
    EXPECT_EQ(s.address_type, 1);
    EXPECT_EQ(s.conn_interval, 6);
    EXPECT_EQ(s.timeout, 64);
    EXPECT_EQ(s.latency, 0x0102);
    EXPECT_EQ(s.bonding, 0xFF);

    const auto info = makePacket(0, 0, 8, { 1, 0, 2, 0, 0x34, 0x12, 0x10, 0, 3, 0, 1, 7 })
                          .payload_as<ble_msg_system_get_info_rsp_t>();
    EXPECT_EQ(info.major, 1);
    EXPECT_EQ(info.minor, 2);
    EXPECT_EQ(info.patch, 0x1234);
    EXPECT_EQ(info.build, 0x10);
    EXPECT_EQ(info.ll_version, 3);
    EXPECT_EQ(info.protocol_version, 1);
    EXPECT_EQ(info.hw, 7);

    const auto rssi = makePacket(0, 3, 1, { 4, 0xC8 }).payload_as<ble_msg_connection_get_rssi_rsp_t>();
    // The byte is signed: 0xC8 is 200, and 200 - 256 = -56.
    EXPECT_EQ(rssi.rssi, -56);

    const auto scan = makePacket(0x80, 6, 0, { 0xD0, 0x00, 1, 2, 3, 4, 5, 6, 0x01, 0xFF, 3, 0x02, 0x01, 0x06 })
                          .payload_as<ble_msg_gap_scan_response_evt_t>();
    EXPECT_EQ(scan.rssi, -48);
    EXPECT_EQ(scan.sender, (bd_addr{ 1, 2, 3, 4, 5, 6 }));
    EXPECT_EQ(scan.address_type, 1);
    EXPECT_EQ(scan.bond, 0xFF);
    // The length byte 3 in front of the array is consumed and does not become part of the data.
    EXPECT_EQ(scan.data, (Bytes{ 0x02, 0x01, 0x06 }));
}

// A trailing array's length byte is never trusted beyond the bytes received.
TEST(PayloadAs, TrailingArrayIsBoundedByTheBytesReceived)
{
    struct Case {
        const char* name;
        Packet packet;
        std::size_t expectedLength;
    };
    Bytes oversize(70, 0xAB);
    std::copy_n(Bytes{ 1, 0x19, 0, 0, 0xFF }.begin(), 5, oversize.begin()); // length byte 255
    // The expected length is the smaller of the length byte and the bytes left after the five
    // fixed ones. Seven received bytes leave two, so a length byte of 200 still gives 2. In the
    // last row 70 are announced but 60 stored, which leaves 55.
    const Case cases[] = {
        { "length byte as received", makePacket(0x80, 4, 5, { 1, 0x19, 0, 0, 2, 0xAA, 0xBB }), 2 },
        { "length byte below received", makePacket(0x80, 4, 5, { 1, 0x19, 0, 0, 1, 0xAA, 0xBB }), 1 },
        { "length byte above received", makePacket(0x80, 4, 5, { 1, 0x19, 0, 0, 200, 0xAA, 0xBB }), 2 },
        { "header announces more than a packet holds", makePacket(0x80, 4, 5, oversize, oversize.size()),
            Packet::kMaxPayloadSize - 5 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto value = c.packet.payload_as<ble_msg_attclient_attribute_value_evt_t>();
        EXPECT_EQ(value.connection, 1);
        EXPECT_EQ(value.atthandle, 0x0019);
        EXPECT_EQ(value.value.size(), c.expectedLength);
    }
    // The same bound for the other array type: 13 bytes less 11 fixed ones leave two, although the
    // length byte says 31.
    const auto scan = makePacket(0x80, 6, 0, { 0, 0, 1, 2, 3, 4, 5, 6, 0, 0, 31, 0x02, 0x01 })
                          .payload_as<ble_msg_gap_scan_response_evt_t>();
    EXPECT_EQ(scan.data, (Bytes{ 0x02, 0x01 }));
}

TEST(Packet, LengthComesFromTheElevenHeaderBits)
{
    // 0x703 needs all three upper bits, and the event bit 0x80 beside them must not leak into the
    // length. The stored length is capped at 60 while the announced one is kept.
    const Packet packet = makePacket(0x80, 4, 5, Bytes(60), 0x703);
    EXPECT_EQ(packet.payloadLength(), 0x703u);
    EXPECT_EQ(packet.storedPayloadLength(), 60u);
    EXPECT_TRUE(packet.isEvent());
}

TEST(BdAddr, ConvertsBetweenValueAndBytes)
{
    // The first byte is the most significant one, so the bytes read in the same order as the hex
    // number.
    const bd_addr bytes{ 0x01, 0x02, 0x03, 0x04, 0x05, 0x06 };
    EXPECT_EQ(fromBdAddr(bytes), 0x010203040506u);
    EXPECT_EQ(toBdAddr(0x010203040506u), bytes);
    EXPECT_EQ(toBdAddr(0xFFFF010203040506u), bytes) << "bits above 47 are not part of an address";
    EXPECT_EQ(fromBdAddr(toBdAddr(0xC0FFEE123456u)), 0xC0FFEE123456u);
}
