/*
 * Builds a table with one row per protocol message at compile time and packs messages from it at
 * run time. The class sizes decide the index of each message, the known messages add payload
 * lengths and parameter codes, and static assertions stop the build when the sizes no longer match
 * the index constants in the header. packMessageArguments looks up a row, checks the arguments
 * against its codes, and only then writes header and payload. The table is constant and packing
 * keeps no state between calls.
 */
#include "ble/ble11x/BgapiMessageTable.h"

#include <stdexcept>
#include <string>

namespace libble {
namespace ble11x {

namespace {

// Commands and responses have the same header bytes, so only the row's index tells them apart:
// system hello has header word 0x01000000 both at index 1 and at index 92. An event sets bit 0x80
// of byte 0.
enum class MessageKind { Command, Response, Event };

// A changed count shifts the index of every later message in the group, and a changed command
// count moves the responses and events too, so the index constants in the header must change with
// it.
struct ClassSize {
    std::uint8_t commands; // as many responses as commands
    std::uint8_t events;
};

// Commands and events per message class 0..9; ids run from 0 without gaps.
constexpr ClassSize kClassSizes[] = {
    { 15, 6 }, // 0 system
    { 8, 1 },  // 1 persistent store
    { 5, 3 },  // 2 attribute database
    { 9, 5 },  // 3 connection
    { 12, 7 }, // 4 attribute client
    { 7, 5 },  // 5 security manager
    { 11, 2 }, // 6 GAP
    { 14, 3 }, // 7 hardware
    { 6, 0 },  // 8 test
    { 4, 1 },  // 9 device firmware upgrade
};

// Byte i of the header sits in bits 8i to 8i+7. The command gap connect_direct, with length 15,
// class 6 and id 3, becomes 0x03060F00.
constexpr std::uint32_t headerWord(MessageKind kind, std::uint8_t length, std::uint8_t messageClass, std::uint8_t id)
{
    return (kind == MessageKind::Event ? 0x80u : 0u) | (std::uint32_t(length) << 8)
        | (std::uint32_t(messageClass) << 16) | (std::uint32_t(id) << 24);
}

// Puts the first code in the lowest 4 bits, so kParamU8 and kParamU16 (2 and 4) give 0x42. Eight
// codes fill the word, as in connection status; a ninth would shift by 32 bits, which a constant
// expression does not allow.
template <typename... Codes>
constexpr std::uint32_t parameterWord(Codes... codes)
{
    std::uint32_t word = 0;
    unsigned shift = 0;
    ((word |= std::uint32_t(codes) << shift, shift += 4), ...);
    return word;
}

// The messages the host packs or reads; every other row keeps length and
// parameters 0.
struct KnownMessage {
    MessageKind kind;
    std::uint8_t messageClass;
    std::uint8_t id;
    // Must equal the summed sizes of the parameters, because the packer sends this number but lays
    // out the payload from the codes. For attribute_write it is 1 + 2 + 1 = 4.
    std::uint8_t length; // fixed payload bytes, an array's length byte included
    std::uint32_t parameters;
};

// Rows may stand in any order, since each is placed by kind, class and id. An id must stay below
// its class's count, or the row would land on a message of a later class.
constexpr KnownMessage kKnownMessages[] = {
    // commands
    { MessageKind::Command, 0, 1, 0, 0 },  // system hello
    { MessageKind::Command, 0, 6, 0, 0 },  // system get_connections
    { MessageKind::Command, 0, 8, 0, 0 },  // system get_info
    { MessageKind::Command, 0, 10, 7, parameterWord(kParamBdAddr, kParamU8) }, // system whitelist_append
    { MessageKind::Command, 0, 12, 0, 0 }, // system whitelist_clear
    { MessageKind::Command, 3, 0, 1, parameterWord(kParamU8) }, // connection disconnect
    { MessageKind::Command, 3, 1, 1, parameterWord(kParamU8) }, // connection get_rssi
    { MessageKind::Command, 4, 4, 3, parameterWord(kParamU8, kParamU16) }, // attclient read_by_handle
    { MessageKind::Command, 4, 5, 4, parameterWord(kParamU8, kParamU16, kParamU8Array) }, // attclient attribute_write
    { MessageKind::Command, 6, 2, 1, parameterWord(kParamU8) }, // gap discover
    { MessageKind::Command, 6, 3, 15,
        parameterWord(kParamBdAddr, kParamU8, kParamU16, kParamU16, kParamU16, kParamU16) }, // gap connect_direct
    { MessageKind::Command, 6, 4, 0, 0 }, // gap end_procedure
    { MessageKind::Command, 6, 5, 8, parameterWord(kParamU16, kParamU16, kParamU16, kParamU16) }, // gap connect_selective
    // responses
    { MessageKind::Response, 0, 1, 0, 0 },                           // system hello
    { MessageKind::Response, 0, 6, 1, parameterWord(kParamU8) },     // system get_connections
    { MessageKind::Response, 0, 8, 12,
        parameterWord(kParamU16, kParamU16, kParamU16, kParamU16, kParamU16, kParamU8, kParamU8) }, // system get_info
    { MessageKind::Response, 0, 10, 2, parameterWord(kParamU16) },   // system whitelist_append
    { MessageKind::Response, 0, 12, 0, 0 },                          // system whitelist_clear
    { MessageKind::Response, 3, 1, 2, parameterWord(kParamU8, kParamI8) }, // connection get_rssi
    { MessageKind::Response, 4, 4, 3, parameterWord(kParamU8, kParamU16) }, // attclient read_by_handle
    { MessageKind::Response, 4, 5, 3, parameterWord(kParamU8, kParamU16) }, // attclient attribute_write
    { MessageKind::Response, 6, 2, 2, parameterWord(kParamU16) },    // gap discover
    { MessageKind::Response, 6, 3, 3, parameterWord(kParamU16, kParamU8) }, // gap connect_direct
    { MessageKind::Response, 6, 4, 2, parameterWord(kParamU16) },    // gap end_procedure
    { MessageKind::Response, 6, 5, 3, parameterWord(kParamU16, kParamU8) }, // gap connect_selective
    // events
    { MessageKind::Event, 3, 0, 16,
        parameterWord(kParamU8, kParamU8, kParamBdAddr, kParamU8, kParamU16, kParamU16, kParamU16, kParamU8) }, // connection status
    { MessageKind::Event, 3, 4, 3, parameterWord(kParamU8, kParamU16) }, // connection disconnected
    { MessageKind::Event, 4, 1, 5, parameterWord(kParamU8, kParamU16, kParamU16) }, // attclient procedure_completed
    { MessageKind::Event, 4, 5, 5, parameterWord(kParamU8, kParamU16, kParamU8, kParamU8Array) }, // attclient attribute_value
    { MessageKind::Event, 6, 0, 11,
        parameterWord(kParamI8, kParamU8, kParamBdAddr, kParamU8, kParamU8, kParamU8Array) }, // gap scan_response
};

// Adds the sizes of the classes before this one to the start of the group. Attribute client events
// begin at 182 + 6 + 1 + 3 + 5 = 197, so procedure_completed, with id 1, is row 198.
constexpr std::size_t firstIndex(MessageKind kind, std::uint8_t messageClass)
{
    std::size_t index = kind == MessageKind::Command ? 0
        : kind == MessageKind::Response                 ? kBgapiFirstResponseIndex
                                                        : kBgapiFirstEventIndex;
    for (std::uint8_t c = 0; c < messageClass; ++c)
        index += kind == MessageKind::Event ? kClassSizes[c].events : kClassSizes[c].commands;
    return index;
}

constexpr std::array<BgapiMessageRow, kBgapiMessageCount> buildTable()
{
    // Zeroes the whole array, which is what makes row 215 all zero: none of the loops below
    // reaches it.
    std::array<BgapiMessageRow, kBgapiMessageCount> table{};
    for (std::uint8_t c = 0; c < std::size(kClassSizes); ++c) {
        for (std::uint8_t id = 0; id < kClassSizes[c].commands; ++id) {
            table[firstIndex(MessageKind::Command, c) + id] = { headerWord(MessageKind::Command, 0, c, id), 0 };
            table[firstIndex(MessageKind::Response, c) + id] = { headerWord(MessageKind::Response, 0, c, id), 0 };
        }
        for (std::uint8_t id = 0; id < kClassSizes[c].events; ++id)
            table[firstIndex(MessageKind::Event, c) + id] = { headerWord(MessageKind::Event, 0, c, id), 0 };
    }
    // Must run after the loops above, because whole rows are replaced: in the other order the
    // plain rows would wipe out the lengths and parameter codes.
    for (const KnownMessage& m : kKnownMessages) {
        table[firstIndex(m.kind, m.messageClass) + m.id]
            = { headerWord(m.kind, m.length, m.messageClass, m.id), m.parameters };
    }
    return table;
}

// Class 9 has 4 commands, so its start plus 4 is the total: 87 + 4 = 91. The event check stops one
// short of the row count to leave room for the zero row.
static_assert(firstIndex(MessageKind::Command, 9) + 4 == kBgapiFirstResponseIndex, "91 commands");
static_assert(firstIndex(MessageKind::Response, 9) + 4 == kBgapiFirstEventIndex, "91 responses");
static_assert(firstIndex(MessageKind::Event, 9) + 1 == kBgapiMessageCount - 1, "33 events and the zero row");

[[noreturn]] void throwArgumentError(std::size_t index, const std::string& what)
{
    throw std::invalid_argument("packMessage: message " + std::to_string(index) + ": " + what);
}

} // namespace

// The static assertions below need a constexpr value, which the extern declaration in the header
// cannot give them.
constexpr std::array<BgapiMessageRow, kBgapiMessageCount> bgapiMessageTableValue = buildTable();
// Copied from a constant, so it is filled before any dynamic initialisation and constructors of
// global objects can already read it.
const std::array<BgapiMessageRow, kBgapiMessageCount> bgapiMessageTable = bgapiMessageTableValue;

// 56 commands come before class 6 and connect_direct has id 3, so index 59 must show its length of
// 15.
static_assert(bgapiMessageTableValue[kGapConnectDirect].headerByte(1) == 15, "known rows land on their index");
static_assert(bgapiMessageTableValue[kAttclientAttributeWrite].messageId() == 5, "known rows land on their index");

// Reading attribute 0x0025 on connection 1 gives header 00 03 04 04 and payload 01 25 00. A row
// without parameter codes accepts no arguments and produces an empty payload.
void packMessageArguments(std::uint8_t* header, std::uint8_t* payload, std::size_t payloadCapacity,
    std::size_t index, std::initializer_list<PackArgument> arguments)
{
    if (index >= bgapiMessageTable.size())
        throw std::out_of_range("packMessage: no message with index " + std::to_string(index));
    const BgapiMessageRow& row = bgapiMessageTable[index];

    // Two passes over the parameter codes: check the arguments and the size
    // first, so that nothing is written for a call that cannot succeed.
    struct Field {
        std::uint32_t code;
        // Points into the caller's argument list, which outlives this call, so nothing needs
        // copying.
        const PackArgument* value;
        const PackArgument* data; // array data
    };
    // Eight slots suffice for any row, as a 32-bit word holds eight 4-bit codes.
    Field fields[8];
    std::size_t fieldCount = 0;
    std::size_t fixedBytes = 0;
    std::size_t arrayLength = 0;
    const std::uint8_t* arrayData = nullptr;

    const PackArgument* next = arguments.begin();
    // Hands out the arguments in order; the position in the error text counts from 1. An array
    // parameter calls it twice, for the length and then the data.
    auto take = [&](PackArgument::Kind kind) {
        if (next == arguments.end())
            throwArgumentError(index, "too few arguments");
        if (next->kind() != kind)
            throwArgumentError(index, "argument " + std::to_string(next - arguments.begin() + 1)
                    + (kind == PackArgument::Kind::Integer ? " must be an integer" : " must point to bytes"));
        return next++;
    };

    for (std::uint32_t word = row.parameters; word != 0; word >>= 4) {
        const std::uint32_t code = word & 0xF;
        Field field{ code, nullptr, nullptr };
        switch (code) {
        case kParamU8:
        case kParamI8:
            field.value = take(PackArgument::Kind::Integer);
            fixedBytes += 1;
            break;
        case kParamU16:
        case kParamI16:
            field.value = take(PackArgument::Kind::Integer);
            fixedBytes += 2;
            break;
        case kParamU32:
        case kParamI32:
            field.value = take(PackArgument::Kind::Integer);
            fixedBytes += 4;
            break;
        case kParamU8Array:
        case kParamU16Array:
            field.value = take(PackArgument::Kind::Integer);
            field.data = take(PackArgument::Kind::Bytes);
            // A negative length fails here too, because PackArgument widens it to a huge unsigned
            // 64-bit value.
            if (field.value->integer() > 0xFF)
                throwArgumentError(index, "byte array longer than 255 bytes");
            // There is one length and one data pointer for the whole message, so a row can hold at
            // most one array.
            arrayLength = static_cast<std::size_t>(field.value->integer());
            arrayData = field.data->bytes();
            if (arrayLength != 0 && arrayData == nullptr)
                throwArgumentError(index, "byte array data is null");
            fixedBytes += 1;
            break;
        case kParamBdAddr:
            field.value = take(PackArgument::Kind::Bytes);
            if (field.value->bytes() == nullptr)
                throwArgumentError(index, "address is null");
            fixedBytes += 6;
            break;
        default:
            // Moves on to the next code, using up neither an argument nor a slot in fields.
            continue; // nothing is written for an unknown code
        }
        fields[fieldCount++] = field;
    }
    if (next != arguments.end())
        throwArgumentError(index, "too many arguments");
    // The array's length byte is already in fixedBytes. Writing a 20-byte attribute value needs 4
    // + 20 = 24 bytes, and a 60-byte payload area has room for 56 bytes of data.
    if (fixedBytes + arrayLength > payloadCapacity) {
        throw std::length_error("packMessage: message " + std::to_string(index) + " needs "
            + std::to_string(fixedBytes + arrayLength) + " payload bytes, room for "
            + std::to_string(payloadCapacity));
    }

    for (std::size_t i = 0; i < 4; ++i)
        header[i] = row.headerByte(i);
    const std::size_t length = row.headerByte(1) + arrayLength;
    header[1] = static_cast<std::uint8_t>(length & 0xFF);
    // Bits 8 to 10 of the length go into the low bits of byte 0, and the OR keeps the event bit. A
    // length of 4 + 255 = 259 is 0x103, so byte 1 becomes 0x03 and byte 0 gains 0x01.
    header[0] = static_cast<std::uint8_t>(header[0] | ((length >> 8) & 0x07));

    std::uint8_t* out = payload;
    // Shifting makes the result independent of the host's byte order. Higher bytes are dropped
    // without an error: 0x0123 for a one-byte parameter is sent as 0x23.
    auto writeLittleEndian = [&out](std::uint64_t value, std::size_t bytes) {
        for (std::size_t i = 0; i < bytes; ++i)
            *out++ = static_cast<std::uint8_t>(value >> (8 * i));
    };
    for (std::size_t i = 0; i < fieldCount; ++i) {
        const Field& field = fields[i];
        switch (field.code) {
        case kParamU8:
        case kParamI8:
        case kParamU8Array:
        case kParamU16Array:
            // For an array this is only the length byte; the data follows after the loop.
            writeLittleEndian(field.value->integer(), 1);
            break;
        case kParamU16:
        case kParamI16:
            writeLittleEndian(field.value->integer(), 2);
            break;
        case kParamU32:
        case kParamI32:
            writeLittleEndian(field.value->integer(), 4);
            break;
        case kParamBdAddr:
            // The address goes out in the order in which the caller stores it, without reversal.
            for (std::size_t b = 0; b < 6; ++b)
                *out++ = field.value->bytes()[b];
            break;
        default:
            break;
        }
    }
    for (std::size_t i = 0; i < arrayLength; ++i)
        *out++ = arrayData[i];
}

} // namespace ble11x
} // namespace libble
