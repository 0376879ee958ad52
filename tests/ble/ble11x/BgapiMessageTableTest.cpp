/*
 * Checks how BGAPI commands are encoded and how the message table is laid out. The packing tests
 * call packMessage with a message constant and its arguments, then compare the resulting header
 * and payload with bytes written out by hand. Further cases push the length past one byte, past
 * the room available and past what a message's parameters accept, and expect a different exception
 * type for each kind of refusal. The last test walks the table by class and id and accounts for
 * its 216 rows.
 */
#include "ble/ble11x/BgapiMessageTable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace libble::ble11x;
using Bytes = std::vector<std::uint8_t>;

namespace {

// The bytes a packet puts on the line: header plus announced payload.
Bytes lineBytes(const Packet& packet)
{
    // Both iterators come from separate bytes() calls, so bytes() has to refer to the same storage
    // each time. Cutting at the announced length makes a wrong length byte fail the comparison
    // too.
    return Bytes(packet.bytes().begin(), packet.bytes().begin() + Packet::kHeaderSize + packet.payloadLength());
}

struct PackCase {
    const char* name;
    // A callable rather than stored arguments, because the argument list differs from message to
    // message.
    std::function<void(Packet&)> pack;
    // Header first: high length bits, low length byte, class, id. Then the parameters, with 16-bit
    // values low byte first, so 0x1234 is expected as 0x34, 0x12.
    Bytes expected;
};

// Six different bytes, so an address packed in reverse order would show.
const bd_addr kAddress{ 0x01, 0x02, 0x03, 0x04, 0x05, 0x06 };
const std::uint8_t kValue[] = { 0xAA, 0xBB, 0xCC };

const PackCase kPackCases[] = {
    { "system hello", [](Packet& p) { packMessage(p, kSystemHello); }, { 0x00, 0x00, 0x00, 0x01 } },
    { "system get_connections", [](Packet& p) { packMessage(p, kSystemGetConnections); }, { 0x00, 0x00, 0x00, 0x06 } },
    { "system get_info", [](Packet& p) { packMessage(p, kSystemGetInfo); }, { 0x00, 0x00, 0x00, 0x08 } },
    { "system whitelist_append", [](Packet& p) { packMessage(p, kSystemWhitelistAppend, kAddress, 0); },
        { 0x00, 0x07, 0x00, 0x0A, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00 } },
    { "system whitelist_clear", [](Packet& p) { packMessage(p, kSystemWhitelistClear); }, { 0x00, 0x00, 0x00, 0x0C } },
    { "connection disconnect", [](Packet& p) { packMessage(p, kConnectionDisconnect, 3); },
        { 0x00, 0x01, 0x03, 0x00, 0x03 } },
    { "connection get_rssi", [](Packet& p) { packMessage(p, kConnectionGetRssi, 2); }, { 0x00, 0x01, 0x03, 0x01, 0x02 } },
    { "attclient read_by_handle", [](Packet& p) { packMessage(p, kAttclientReadByHandle, 1, 0x1234); },
        { 0x00, 0x03, 0x04, 0x04, 0x01, 0x34, 0x12 } },
    { "attclient attribute_write",
        [](Packet& p) { packMessage(p, kAttclientAttributeWrite, 0, 0x0019, 3, kValue); },
        { 0x00, 0x07, 0x04, 0x05, 0x00, 0x19, 0x00, 0x03, 0xAA, 0xBB, 0xCC } },
    { "attclient attribute_write, empty value",
        [](Packet& p) { packMessage(p, kAttclientAttributeWrite, 0, 0x0019, 0, nullptr); },
        { 0x00, 0x04, 0x04, 0x05, 0x00, 0x19, 0x00, 0x00 } },
    { "gap discover", [](Packet& p) { packMessage(p, kGapDiscover, 1); }, { 0x00, 0x01, 0x06, 0x02, 0x01 } },
    { "gap connect_direct",
        [](Packet& p) { packMessage(p, kGapConnectDirect, kAddress, 0, 6, 0x0108, 64, 0x0203); },
        { 0x00, 0x0F, 0x06, 0x03, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00, 0x06, 0x00, 0x08, 0x01, 0x40, 0x00,
            0x03, 0x02 } },
    { "gap end_procedure", [](Packet& p) { packMessage(p, kGapEndProcedure); }, { 0x00, 0x00, 0x06, 0x04 } },
    { "gap connect_selective",
        [](Packet& p) { packMessage(p, kGapConnectSelective, 0x0010, 0x0203, 3200, 1); },
        { 0x00, 0x08, 0x06, 0x05, 0x10, 0x00, 0x03, 0x02, 0x80, 0x0C, 0x01, 0x00 } },
};

} // namespace

TEST(PackMessage, PacksEveryCommandTheHostSends)
{
    for (const PackCase& c : kPackCases) {
        SCOPED_TRACE(c.name);
        // A new packet per case keeps bytes of a longer message from lingering into the next
        // comparison.
        Packet packet;
        c.pack(packet);
        EXPECT_EQ(lineBytes(packet), c.expected);
    }
}

TEST(PackMessage, ArrayLengthCarriesIntoTheHighLengthBits)
{
    // 4 fixed bytes + 255 value bytes = 259 = 0x103; only a large scratch buffer holds it.
    Bytes value(255);
    // Counting values make a shifted or cut-off copy visible.
    for (std::size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<std::uint8_t>(i);
    std::uint8_t header[4] = {};
    // The filler marks untouched bytes: 300 - 259 leaves 41 of them behind the message.
    Bytes payload(300, 0xEE);

    // 255 is the longest array a one-byte length can announce; 256 is refused with
    // invalid_argument further down.
    packMessage(header, payload.data(), payload.size(), kAttclientAttributeWrite, 0, 0x0019, value.size(), value.data());

    EXPECT_THAT(header, ::testing::ElementsAre(0x01, 0x03, 0x04, 0x05));
    EXPECT_THAT(Bytes(payload.begin(), payload.begin() + 4), ::testing::ElementsAre(0x00, 0x19, 0x00, 0xFF));
    EXPECT_EQ(Bytes(payload.begin() + 4, payload.begin() + 259), value);
    EXPECT_EQ(payload[259], 0xEE) << "nothing written behind the array";
}

TEST(PackMessage, RefusesPayloadsBeyondTheCapacity)
{
    const Bytes value(57); // 4 + 57 = 61 > 60
    Packet packet;
    EXPECT_THROW(packMessage(packet, kAttclientAttributeWrite, 0, 0x0019, value.size(), value.data()), std::length_error);
    // Holds only if the size is checked before the first byte is stored. The same packet is then
    // used for the call that fits.
    EXPECT_EQ(packet.bytes(), Packet().bytes()) << "a refused call writes nothing";

    // The exact limit: 4 + 56 = 60 is still accepted.
    packMessage(packet, kAttclientAttributeWrite, 0, 0x0019, 56, value.data());
    EXPECT_EQ(packet.payloadLength(), 60u);

    std::uint8_t header[4];
    // One byte short: the address takes 6, the next argument 1 and the four 16-bit values 8, which
    // makes 15.
    std::uint8_t payload[14];
    EXPECT_THROW(packMessage(header, payload, sizeof payload, kGapConnectDirect, kAddress, 0, 6, 6, 64, 0),
        std::length_error);
}

TEST(PackMessage, RefusesArgumentsThatDoNotFitTheMessage)
{
    // Larger than 256, so the overlong case below hands over an array that really has that many
    // bytes.
    const std::uint8_t data[300] = {};
    struct Case {
        const char* name;
        std::function<void(Packet&)> pack;
    };
    // The 256-byte array would also exceed the packet's 60 bytes, yet invalid_argument is
    // expected, so the argument check has to come before the capacity check.
    const Case invalid[] = {
        { "too few", [](Packet& p) { packMessage(p, kGapDiscover); } },
        { "too many", [](Packet& p) { packMessage(p, kSystemHello, 1); } },
        { "integer for an address", [](Packet& p) { packMessage(p, kGapConnectDirect, 7, 0, 6, 6, 64, 0); } },
        { "null address", [](Packet& p) { packMessage(p, kSystemWhitelistAppend, nullptr, 0); } },
        { "array without data", [&](Packet& p) { packMessage(p, kAttclientAttributeWrite, 0, 1, 3, nullptr); } },
        { "array longer than its length byte", [&](Packet& p) { packMessage(p, kAttclientAttributeWrite, 0, 1, 256, data); } },
    };
    for (const Case& c : invalid) {
        SCOPED_TRACE(c.name);
        Packet packet;
        EXPECT_THROW(c.pack(packet), std::invalid_argument);
    }
    Packet packet;
    // The count is one of the indexes that name no message, and it is refused by range rather than
    // by arguments.
    EXPECT_THROW(packMessage(packet, kBgapiMessageCount), std::out_of_range);
}

TEST(BgapiMessageTable, EveryRowCarriesTheKindClassAndIdOfItsIndex)
{
    // Per class: commands (= responses) and events, with the first index of
    // each kind, as the protocol numbers them.
    struct ClassRows {
        int commands, firstCommand, firstResponse, events, firstEvent;
    };
    // The rows chain: the commands add up to 91, so responses start at 91 and events at 91 + 91 =
    // 182. The 33 events end at index 214.
    const ClassRows classes[] = {
        { 15, 0, 91, 6, 182 }, { 8, 15, 106, 1, 188 }, { 5, 23, 114, 3, 189 }, { 9, 28, 119, 5, 192 },
        { 12, 37, 128, 7, 197 }, { 7, 49, 140, 5, 204 }, { 11, 56, 147, 2, 209 }, { 14, 67, 158, 3, 211 },
        { 6, 81, 172, 0, 0 }, { 4, 87, 178, 1, 214 },
    };
    // Fatal on mismatch, since the unchecked accesses below rely on this size.
    ASSERT_EQ(bgapiMessageTable.size(), 216u);
    std::vector<bool> seen(bgapiMessageTable.size(), false);
    auto expectRow = [&](int index, bool event, int messageClass, int id) {
        SCOPED_TRACE("index " + std::to_string(index));
        const BgapiMessageRow& row = bgapiMessageTable.at(index);
        // The mask drops the low three bits, which belong to the payload length, and keeps the bit
        // that tells events from commands and responses.
        EXPECT_EQ(row.headerByte(0) & 0xF8, event ? 0x80 : 0x00);
        EXPECT_EQ(row.messageClass(), messageClass);
        EXPECT_EQ(row.messageId(), id);
        EXPECT_FALSE(seen[index]) << "two messages on one row";
        seen[index] = true;
    };
    for (int c = 0; c < 10; ++c) {
        // A response shares class and id with its command. Class 1, id 2 is expected at 15 + 2 =
        // 17 and again at 106 + 2 = 108.
        for (int id = 0; id < classes[c].commands; ++id) {
            expectRow(classes[c].firstCommand + id, false, c, id);
            expectRow(classes[c].firstResponse + id, false, c, id);
        }
        // Class 8 has no events, so its firstEvent of 0 is not used.
        for (int id = 0; id < classes[c].events; ++id)
            expectRow(classes[c].firstEvent + id, true, c, id);
    }
    // The last row belongs to no message and stays zero.
    EXPECT_EQ(bgapiMessageTable[215].header, 0u);
    EXPECT_EQ(bgapiMessageTable[215].parameters, 0u);
    // Together with the duplicate check, this shows that the ranges cover indexes 0 to 214 without
    // a gap.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 215);
}
