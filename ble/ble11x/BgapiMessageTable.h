#pragma once

#include "ble/ble11x/Packet.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>

namespace libble {
namespace ble11x {

// Result of a command that ends a procedure when none was running.
constexpr std::uint16_t kResultWrongState = 0x0181;
// Bit of a connection status event's flags that is set while the link is up.
constexpr std::uint8_t kFlagConnected = 0x01;

// 4-bit parameter codes of a message-table row; the first parameter sits in the
// least significant 4 bits and a code of 0 ends the list.
enum BgapiParameterCode : std::uint32_t {
    kParamEnd = 0,
    kParamU8 = 2,
    kParamI8 = 3,
    kParamU16 = 4,
    kParamI16 = 5,
    kParamU32 = 6,
    kParamI32 = 7,
    kParamU8Array = 8,  // length byte, then that many bytes
    kParamU16Array = 9, // packed exactly like kParamU8Array
    kParamBdAddr = 10,  // 6 bytes
};

// One row of the message table: the message's 4 header bytes as sent (byte i in
// bits 8i..8i+7; byte 1 holds the payload length without array data) and its
// parameter codes.
struct BgapiMessageRow {
    std::uint32_t header;
    std::uint32_t parameters;

    constexpr std::uint8_t headerByte(std::size_t i) const
    {
        return static_cast<std::uint8_t>(header >> (8 * i));
    }
    constexpr bool isEvent() const { return (headerByte(0) & 0x80) != 0; }
    constexpr std::uint8_t messageClass() const { return headerByte(2); }
    constexpr std::uint8_t messageId() const { return headerByte(3); }
};

// 91 commands (0..90), 91 responses (91..181), 33 events (182..214) and one
// all-zero row (215), each group class by class and id by id. Rows the host
// neither packs nor reads carry their kind, class and id only.
constexpr std::size_t kBgapiMessageCount = 216;
constexpr std::size_t kBgapiFirstResponseIndex = 91;
constexpr std::size_t kBgapiFirstEventIndex = 182;
extern const std::array<BgapiMessageRow, kBgapiMessageCount> bgapiMessageTable;

// Indexes of the commands the host packs.
constexpr std::size_t kSystemHello = 1;
constexpr std::size_t kSystemGetConnections = 6;
constexpr std::size_t kSystemGetInfo = 8;
constexpr std::size_t kSystemWhitelistAppend = 10;  // bd_addr, u8 address type
constexpr std::size_t kSystemWhitelistClear = 12;
constexpr std::size_t kConnectionDisconnect = 28;   // u8 connection
constexpr std::size_t kConnectionGetRssi = 29;      // u8 connection
constexpr std::size_t kAttclientReadByHandle = 41;  // u8 connection, u16 handle
constexpr std::size_t kAttclientAttributeWrite = 42; // u8 connection, u16 handle, array (length, bytes)
constexpr std::size_t kGapDiscover = 58;            // u8 mode
constexpr std::size_t kGapConnectDirect = 59;       // bd_addr, u8 type, u16 min, u16 max, u16 timeout, u16 latency
constexpr std::size_t kGapEndProcedure = 60;
constexpr std::size_t kGapConnectSelective = 61;    // u16 min, u16 max, u16 timeout, u16 latency

// One argument of packMessage: an integer (any integral type; the low bytes the
// parameter needs are written) or a pointer to bytes (a byte array's data, or a
// bd_addr). A byte array takes two arguments: its length, then its data.
class PackArgument {
public:
    enum class Kind { Integer, Bytes };

    template <typename T, std::enable_if_t<std::is_integral<T>::value || std::is_enum<T>::value, int> = 0>
    PackArgument(T value) // NOLINT: implicit on purpose, so calls read like the message's parameters
        : kind_(Kind::Integer)
        , integer_(static_cast<std::uint64_t>(value))
    {
    }
    PackArgument(const std::uint8_t* bytes) // NOLINT
        : kind_(Kind::Bytes)
        , bytes_(bytes)
    {
    }
    PackArgument(const bd_addr& address) // NOLINT
        : kind_(Kind::Bytes)
        , bytes_(address.data())
    {
    }
    PackArgument(std::nullptr_t) // NOLINT: data of an empty array
        : kind_(Kind::Bytes)
    {
    }

    Kind kind() const { return kind_; }
    std::uint64_t integer() const { return integer_; }
    const std::uint8_t* bytes() const { return bytes_; }

private:
    Kind kind_;
    std::uint64_t integer_ = 0;
    const std::uint8_t* bytes_ = nullptr;
};

// Fills `header` (4 bytes) and `payload` (room for `payloadCapacity` bytes) with
// the command at `index` of bgapiMessageTable and its arguments, in the row's
// parameter order; a byte array's data always ends the payload. Throws
// std::out_of_range for an index outside the table, std::invalid_argument when
// the arguments do not match the row's parameters (count or kind) or an array is
// longer than 255 bytes, and std::length_error when the payload would exceed
// `payloadCapacity` (nothing is written then).
void packMessageArguments(std::uint8_t* header, std::uint8_t* payload, std::size_t payloadCapacity,
    std::size_t index, std::initializer_list<PackArgument> arguments);

template <typename... Args>
void packMessage(std::uint8_t* header, std::uint8_t* payload, std::size_t payloadCapacity, std::size_t index,
    const Args&... args)
{
    packMessageArguments(header, payload, payloadCapacity, index, { PackArgument(args)... });
}

// Packs into a Packet, whose payload area bounds the payload at 60 bytes.
// Example: packMessage(packet, kGapConnectDirect, address, 0, 6, 6, 64, 0).
template <typename... Args>
void packMessage(Packet& packet, std::size_t index, const Args&... args)
{
    packMessageArguments(packet.header(), packet.payload(), Packet::kMaxPayloadSize, index,
        { PackArgument(args)... });
}

} // namespace ble11x
} // namespace libble
