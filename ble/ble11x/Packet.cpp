/*
 * Turns the raw bytes of a packet into typed records and converts device addresses to and from
 * integers. Packet::payload_as() first runs checkPayloadSize() on the length the header announces,
 * then calls the decodePayload() overload for the record with the bytes actually stored. Each
 * overload walks the payload once with a FieldReader, so the order of its statements is the wire
 * layout: swapping two reads shifts or exchanges fields without any error.
 */
#include "ble/ble11x/Packet.h"

#include <algorithm>
#include <stdexcept>

namespace libble {
namespace ble11x {

namespace {

// Reads little-endian fields one after another from a payload whose size the
// caller has already checked.
class FieldReader {
public:
    FieldReader(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }

    // No bounds check: the size check made before decoding guarantees that the fixed fields are
    // present. Every other read builds on this one or advances position_ itself.
    std::uint8_t u8() { return data_[position_++]; }
    std::int8_t i8() { return static_cast<std::int8_t>(u8()); }
    std::uint16_t u16()
    {
        // Two statements, because the operands of | have no fixed evaluation order and each u8()
        // call moves the position. Bytes 0x34 0x12 give 0x1234.
        const std::uint16_t low = u8();
        const std::uint16_t high = u8();
        return static_cast<std::uint16_t>(low | (high << 8));
    }
    bd_addr address()
    {
        bd_addr result;
        std::copy_n(data_ + position_, result.size(), result.begin());
        position_ += result.size();
        return result;
    }
    // A length byte and its bytes; the length byte is trusted only as far as
    // the bytes that actually arrived.
    template <typename Bytes>
    void array(Bytes& out)
    {
        const std::size_t announced = u8();
        // The subtraction cannot wrap, since a Minimum record's size includes the length byte just
        // read. Example: a scan response with 16 payload bytes has 5 left after its 11 fixed ones,
        // so an announced length of 20 yields 5 bytes.
        const std::size_t length = std::min(announced, size_ - position_);
        out.assign(data_ + position_, data_ + position_ + length);
        position_ += length;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

} // namespace

// Requires first <= last, as a negative difference would turn into a huge size and be cut to
// kCapacity. Bytes past the new size_ keep their earlier contents; readers must stay within
// size().
void PayloadBytes::assign(const std::uint8_t* first, const std::uint8_t* last)
{
    size_ = std::min(static_cast<std::size_t>(last - first), kCapacity);
    std::copy_n(first, size_, bytes_.begin());
}

void toBdAddr(std::uint64_t address, bd_addr& out)
{
    // The shift falls from 40 for byte 0 to 0 for byte 5, so 0x112233445566 becomes 11 22 33 44 55
    // 66. Bits 63..48 are dropped.
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(address >> (8 * (out.size() - 1 - i)));
}

bd_addr toBdAddr(std::uint64_t address)
{
    bd_addr out;
    toBdAddr(address, out);
    return out;
}

std::uint64_t fromBdAddr(bd_addr address)
{
    std::uint64_t value = 0;
    for (const std::uint8_t byte : address)
        value = (value << 8) | byte;
    return value;
}

std::size_t Packet::payloadLength() const
{
    // The low three bits of header byte 0 are the high part of the length and byte 1 is the low
    // part: 0x81 0x02 gives 256 + 2 = 258. The mask keeps the event bit out of the result.
    return (static_cast<std::size_t>(bytes_[0] & 0x07) << 8) | bytes_[1];
}

std::size_t Packet::storedPayloadLength() const
{
    return std::min(payloadLength(), kMaxPayloadSize);
}

void Packet::checkPayloadSize(std::size_t recordSize, PayloadSizeRule rule) const
{
    // Compares the announced length, not the stored one. Both are at least the record size once
    // this passes, because no record's fixed part is larger than 16 bytes and 60 are stored. A
    // Minimum record announcing 258 bytes is therefore accepted and decoded from the first 60.
    const std::size_t length = payloadLength();
    if (rule == PayloadSizeRule::Exact) {
        if (length != recordSize)
            throw std::runtime_error("Packet::payload_as(): Payload size does not match type being converted to.");
    } else if (length < recordSize) {
        throw std::runtime_error("Packet::payload_as(): Payload size not sufficient for type being converted to.");
    }
}

void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_system_get_connections_rsp_t& out)
{
    FieldReader in(payload, size);
    out.maxconn = in.u8();
}

// The fields add up to the 12 bytes of kPayloadSize; with the Minimum rule, further bytes are
// accepted and left unread.
void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_system_get_info_rsp_t& out)
{
    FieldReader in(payload, size);
    out.major = in.u16();
    out.minor = in.u16();
    out.patch = in.u16();
    out.build = in.u16();
    out.ll_version = in.u16();
    out.protocol_version = in.u8();
    out.hw = in.u8();
}

void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_system_whitelist_append_rsp_t& out)
{
    FieldReader in(payload, size);
    out.result = in.u16();
}

void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_connection_get_rssi_rsp_t& out)
{
    FieldReader in(payload, size);
    out.connection = in.u8();
    out.rssi = in.i8();
}

// Adds up to 1 + 1 + 6 + 1 + 2 + 2 + 2 + 1 = 16 bytes, which the Exact rule demands. A field added
// here needs kPayloadSize changed with it.
void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_connection_status_evt_t& out)
{
    FieldReader in(payload, size);
    out.connection = in.u8();
    out.flags = in.u8();
    out.address = in.address();
    out.address_type = in.u8();
    out.conn_interval = in.u16();
    out.timeout = in.u16();
    out.latency = in.u16();
    out.bonding = in.u8();
}

void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_connection_disconnected_evt_t& out)
{
    FieldReader in(payload, size);
    out.connection = in.u8();
    out.reason = in.u16();
}

void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_attclient_read_by_handle_rsp_t& out)
{
    FieldReader in(payload, size);
    out.connection = in.u8();
    out.result = in.u16();
}

void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_attclient_attribute_write_rsp_t& out)
{
    FieldReader in(payload, size);
    out.connection = in.u8();
    out.result = in.u16();
}

void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_attclient_procedure_completed_evt_t& out)
{
    FieldReader in(payload, size);
    out.connection = in.u8();
    out.result = in.u16();
    out.chrhandle = in.u16();
}

void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_attclient_attribute_value_evt_t& out)
{
    FieldReader in(payload, size);
    out.connection = in.u8();
    out.atthandle = in.u16();
    out.type = in.u8();
    // Must come last: it uses up the length byte, the fifth and final fixed byte, and then
    // whatever follows.
    in.array(out.value);
}

void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_gap_discover_rsp_t& out)
{
    FieldReader in(payload, size);
    out.result = in.u16();
}

// Here the result precedes the connection handle, the reverse of the attribute client responses,
// which start with the connection.
void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_gap_connect_direct_rsp_t& out)
{
    FieldReader in(payload, size);
    out.result = in.u16();
    out.connection_handle = in.u8();
}

void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_gap_end_procedure_rsp_t& out)
{
    FieldReader in(payload, size);
    out.result = in.u16();
}

void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_gap_connect_selective_rsp_t& out)
{
    FieldReader in(payload, size);
    out.result = in.u16();
    out.connection_handle = in.u8();
}

void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_gap_scan_response_evt_t& out)
{
    FieldReader in(payload, size);
    out.rssi = in.i8();
    out.packet_type = in.u8();
    out.sender = in.address();
    out.address_type = in.u8();
    out.bond = in.u8();
    // Fills a std::vector, so unlike an attribute value this array may allocate.
    in.array(out.data);
}

} // namespace ble11x
} // namespace libble
