#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace libble {
namespace ble11x {

// A Bluetooth device address as it stands in a BGAPI payload: 6 bytes, byte 0
// holding the most significant bits of the 48-bit value (see toBdAddr).
using bd_addr = std::array<std::uint8_t, 6>;

// Writes the 48 low bits of `address` into `out`: out[0] = bits 47..40, ...,
// out[5] = bits 7..0.
void toBdAddr(std::uint64_t address, bd_addr& out);
bd_addr toBdAddr(std::uint64_t address);
// The inverse of toBdAddr; bits 63..48 of the result are 0.
std::uint64_t fromBdAddr(bd_addr address);

// How Packet::payload_as() checks a payload's length against a record.
enum class PayloadSizeRule {
    Exact,  // the payload length must equal kPayloadSize
    Minimum // at least kPayloadSize; the rest is the trailing byte array
};

// A variable-length field of a payload, held inline: it is never longer than
// the 60 bytes a payload holds, and decoding a notification so allocates
// nothing.
class PayloadBytes {
public:
    static constexpr std::size_t kCapacity = 60;

    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return size_; }
    const std::uint8_t* begin() const { return bytes_.data(); }
    const std::uint8_t* end() const { return bytes_.data() + size_; }
    // Keeps at most kCapacity bytes of [first, last).
    void assign(const std::uint8_t* first, const std::uint8_t* last);

private:
    std::array<std::uint8_t, kCapacity> bytes_{};
    std::size_t size_ = 0;
};

// Decoded payloads of the messages the host reads. Each record is decoded field
// by field from the little-endian payload (see Packet.cpp); none is ever laid
// over the packet's bytes.

struct ble_msg_system_get_connections_rsp_t {
    static constexpr std::size_t kPayloadSize = 1;
    static constexpr PayloadSizeRule kSizeRule = PayloadSizeRule::Exact;
    std::uint8_t maxconn = 0; // number of connection slots of the dongle
};

struct ble_msg_system_get_info_rsp_t {
    static constexpr std::size_t kPayloadSize = 12;
    static constexpr PayloadSizeRule kSizeRule = PayloadSizeRule::Minimum;
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t patch = 0;
    std::uint16_t build = 0;
    std::uint16_t ll_version = 0;
    std::uint8_t protocol_version = 0;
    std::uint8_t hw = 0;
};

struct ble_msg_system_whitelist_append_rsp_t {
    static constexpr std::size_t kPayloadSize = 2;
    static constexpr PayloadSizeRule kSizeRule = PayloadSizeRule::Exact;
    std::uint16_t result = 0;
};

struct ble_msg_connection_get_rssi_rsp_t {
    static constexpr std::size_t kPayloadSize = 2;
    static constexpr PayloadSizeRule kSizeRule = PayloadSizeRule::Exact;
    std::uint8_t connection = 0;
    std::int8_t rssi = 0;
};

struct ble_msg_connection_status_evt_t {
    static constexpr std::size_t kPayloadSize = 16;
    static constexpr PayloadSizeRule kSizeRule = PayloadSizeRule::Exact;
    std::uint8_t connection = 0;
    std::uint8_t flags = 0;
    bd_addr address{};
    std::uint8_t address_type = 0;
    std::uint16_t conn_interval = 0;
    std::uint16_t timeout = 0;
    std::uint16_t latency = 0;
    std::uint8_t bonding = 0;
};

struct ble_msg_connection_disconnected_evt_t {
    static constexpr std::size_t kPayloadSize = 3;
    static constexpr PayloadSizeRule kSizeRule = PayloadSizeRule::Exact;
    std::uint8_t connection = 0;
    std::uint16_t reason = 0;
};

// Answer to attribute client read_by_handle: whether the dongle accepted the read.
struct ble_msg_attclient_read_by_handle_rsp_t {
    static constexpr std::size_t kPayloadSize = 3;
    static constexpr PayloadSizeRule kSizeRule = PayloadSizeRule::Exact;
    std::uint8_t connection = 0;
    std::uint16_t result = 0;
};

// Answer to attribute client attribute_write: whether the dongle accepted the write.
struct ble_msg_attclient_attribute_write_rsp_t {
    static constexpr std::size_t kPayloadSize = 3;
    static constexpr PayloadSizeRule kSizeRule = PayloadSizeRule::Exact;
    std::uint8_t connection = 0;
    std::uint16_t result = 0;
};

struct ble_msg_attclient_procedure_completed_evt_t {
    static constexpr std::size_t kPayloadSize = 5;
    static constexpr PayloadSizeRule kSizeRule = PayloadSizeRule::Exact;
    std::uint8_t connection = 0;
    std::uint16_t result = 0;
    std::uint16_t chrhandle = 0;
};

struct ble_msg_attclient_attribute_value_evt_t {
    static constexpr std::size_t kPayloadSize = 5; // fixed part, up to the array's length byte
    static constexpr PayloadSizeRule kSizeRule = PayloadSizeRule::Minimum;
    std::uint8_t connection = 0;
    std::uint16_t atthandle = 0;
    std::uint8_t type = 0;
    // min(length byte, bytes received behind it): a length byte that claims more
    // than arrived is never trusted.
    PayloadBytes value;
};

struct ble_msg_gap_discover_rsp_t {
    static constexpr std::size_t kPayloadSize = 2;
    static constexpr PayloadSizeRule kSizeRule = PayloadSizeRule::Exact;
    std::uint16_t result = 0;
};

struct ble_msg_gap_connect_direct_rsp_t {
    static constexpr std::size_t kPayloadSize = 3;
    static constexpr PayloadSizeRule kSizeRule = PayloadSizeRule::Exact;
    std::uint16_t result = 0;
    std::uint8_t connection_handle = 0;
};

struct ble_msg_gap_end_procedure_rsp_t {
    static constexpr std::size_t kPayloadSize = 2;
    static constexpr PayloadSizeRule kSizeRule = PayloadSizeRule::Exact;
    std::uint16_t result = 0;
};

struct ble_msg_gap_connect_selective_rsp_t {
    static constexpr std::size_t kPayloadSize = 3;
    static constexpr PayloadSizeRule kSizeRule = PayloadSizeRule::Exact;
    std::uint16_t result = 0;
    std::uint8_t connection_handle = 0;
};

struct ble_msg_gap_scan_response_evt_t {
    static constexpr std::size_t kPayloadSize = 11; // fixed part, up to the array's length byte
    static constexpr PayloadSizeRule kSizeRule = PayloadSizeRule::Minimum;
    std::int8_t rssi = 0;
    std::uint8_t packet_type = 0;
    bd_addr sender{};
    std::uint8_t address_type = 0;
    std::uint8_t bond = 0;
    // min(length byte, bytes received behind it), as for attribute values.
    std::vector<std::uint8_t> data;
};

// Field-by-field decoders behind Packet::payload_as(). `size` is the number of
// payload bytes present; it has already been checked against the record's size
// rule.
void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_system_get_connections_rsp_t& out);
void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_system_get_info_rsp_t& out);
void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_system_whitelist_append_rsp_t& out);
void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_connection_get_rssi_rsp_t& out);
void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_connection_status_evt_t& out);
void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_connection_disconnected_evt_t& out);
void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_attclient_read_by_handle_rsp_t& out);
void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_attclient_attribute_write_rsp_t& out);
void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_attclient_procedure_completed_evt_t& out);
void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_attclient_attribute_value_evt_t& out);
void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_gap_discover_rsp_t& out);
void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_gap_connect_direct_rsp_t& out);
void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_gap_end_procedure_rsp_t& out);
void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_gap_connect_selective_rsp_t& out);
void decodePayload(const std::uint8_t* payload, std::size_t size, ble_msg_gap_scan_response_evt_t& out);

// One BGAPI packet: the 4 header bytes exactly as on the serial line, then room
// for 60 payload bytes. The payload length is always read from the header.
class Packet {
public:
    static constexpr std::size_t kHeaderSize = 4;
    static constexpr std::size_t kMaxPayloadSize = PayloadBytes::kCapacity;
    static constexpr std::size_t kSize = kHeaderSize + kMaxPayloadSize;

    Packet() = default; // all zero

    std::uint8_t* header() { return bytes_.data(); }
    const std::uint8_t* header() const { return bytes_.data(); }
    std::uint8_t* payload() { return bytes_.data() + kHeaderSize; }
    const std::uint8_t* payload() const { return bytes_.data() + kHeaderSize; }
    std::array<std::uint8_t, kSize>& bytes() { return bytes_; }
    const std::array<std::uint8_t, kSize>& bytes() const { return bytes_; }

    // The 11-bit length the header announces (may exceed kMaxPayloadSize).
    std::size_t payloadLength() const;
    // The payload bytes this packet actually holds: min(payloadLength(), 60).
    std::size_t storedPayloadLength() const;
    bool isEvent() const { return (bytes_[0] & 0x80) != 0; }
    std::uint8_t messageClass() const { return bytes_[2]; }
    std::uint8_t messageId() const { return bytes_[3]; }

    // Decodes the payload as T, one of the ble_msg_*_t records above.
    // Exact records: throws std::runtime_error "Packet::payload_as(): Payload
    // size does not match type being converted to." unless the length equals
    // T::kPayloadSize. Minimum records: throws std::runtime_error
    // "Packet::payload_as(): Payload size not sufficient for type being
    // converted to." when the length is below T::kPayloadSize. Never reads
    // beyond the stored payload bytes.
    template <typename T>
    T payload_as() const
    {
        checkPayloadSize(T::kPayloadSize, T::kSizeRule);
        T record;
        decodePayload(payload(), storedPayloadLength(), record);
        return record;
    }

private:
    void checkPayloadSize(std::size_t recordSize, PayloadSizeRule rule) const;

    std::array<std::uint8_t, kSize> bytes_{};
};

} // namespace ble11x
} // namespace libble
