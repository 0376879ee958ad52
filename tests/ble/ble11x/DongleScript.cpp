/*
 * Builds the messages a dongle would send, and records the commands sent to it as readable text.
 * Builders in the dongle namespace put payloads together from small helpers and add a four-byte
 * header. DongleScript wires a recording sender, a dispatcher and a context into a procedure
 * factory; deliver() passes a message through the dispatcher and then runs the work this queued,
 * so its effects are visible when the call returns. Commands travel the other way, through
 * RecordingSender::send() into a list that take() empties.
 */
#include "tests/ble/ble11x/DongleScript.h"

#include <cstdio>
#include <stdexcept>

namespace libble {
namespace ble11x {
namespace test {

namespace {

// The length byte is taken from the real payload, which must stay within 255 bytes to be described
// correctly.
Bytes message(std::uint8_t kind, std::uint8_t messageClass, std::uint8_t id, const Bytes& payload)
{
    Bytes bytes{ kind, static_cast<std::uint8_t>(payload.size()), messageClass, id };
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

Bytes response(std::uint8_t messageClass, std::uint8_t id, const Bytes& payload)
{
    return message(0x00, messageClass, id, payload);
}

Bytes event(std::uint8_t messageClass, std::uint8_t id, const Bytes& payload)
{
    return message(0x80, messageClass, id, payload);
}

// Low byte first: 385, or 0x0181, becomes 81 01. u16At reads the same order back.
Bytes u16(std::uint16_t value)
{
    return { static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8) };
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

std::string hex(const std::uint8_t* bytes, std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// The caller must make sure that two bytes are present at offset. Both are widened to int before
// the shift, so the high byte is not lost.
unsigned u16At(const std::uint8_t* payload, std::size_t offset)
{
    return payload[offset] | (payload[offset + 1] << 8);
}

} // namespace

namespace dongle {

Bytes helloResponse() { return response(0, 1, {}); }

Bytes getInfoResponse(std::uint16_t major, std::uint16_t minor, std::uint16_t patch)
{
    // Only the three version numbers vary; the rest is fixed filler that brings the payload to 12
    // bytes.
    return response(0, 8, join({ u16(major), u16(minor), u16(patch), u16(77), u16(3), { 1, 2 } }));
}

Bytes getConnectionsResponse(std::uint8_t slots) { return response(0, 6, { slots }); }
// Class and id of a response repeat those of its command: 6 and 4 here answer 0x0604 in
// RecordingSender::send().
Bytes endProcedureResponse(std::uint16_t result) { return response(6, 4, u16(result)); }
Bytes whitelistClearResponse() { return response(0, 12, {}); }
Bytes whitelistAppendResponse(std::uint16_t result) { return response(0, 10, u16(result)); }
Bytes discoverResponse(std::uint16_t result) { return response(6, 2, u16(result)); }

Bytes connectDirectResponse(std::uint16_t result, std::uint8_t connection)
{
    return response(6, 3, join({ u16(result), { connection } }));
}

Bytes connectSelectiveResponse(std::uint16_t result, std::uint8_t connection)
{
    return response(6, 5, join({ u16(result), { connection } }));
}

Bytes connectionStatus(std::uint8_t connection, std::uint8_t flags, const Bytes& address)
{
    // address has to be six bytes long, or the fields behind it shift. The fixed 6, 64 and 0 equal
    // the interval, timeout and latency that the connect tests set.
    return event(3, 0, join({ { connection, flags }, address, { 0 }, u16(6), u16(64), u16(0), { 0 } }));
}

Bytes disconnected(std::uint8_t connection, std::uint16_t reason)
{
    return event(3, 4, join({ { connection }, u16(reason) }));
}

Bytes scanResponse(std::int8_t rssi, const Bytes& sender, const Bytes& data, int lengthByte)
{
    // Affects only the length byte inside the payload. With 18 data bytes and a lengthByte of 40,
    // the header still gives the true payload size, 11 + 18 = 29.
    const std::uint8_t length = static_cast<std::uint8_t>(lengthByte < 0 ? data.size() : lengthByte);
    // The cast keeps the bit pattern of the signed value, so -50 is sent as 0xCE.
    return event(6, 0, join({ { static_cast<std::uint8_t>(rssi), 0 }, sender, { 0, 0xFF, length }, data }));
}

} // namespace dongle

// Six consecutive values make a swapped or shifted byte show up: 0x10 gives 10 11 12 13 14 15.
// Values past 0xFF wrap to 0.
Bytes addressBytes(std::uint8_t first)
{
    Bytes bytes;
    for (std::uint8_t i = 0; i < 6; ++i)
        bytes.push_back(static_cast<std::uint8_t>(first + i));
    return bytes;
}

void RecordingSender::send(const Packet& packet)
{
    const std::uint8_t* header = packet.header();
    const std::uint8_t* payload = packet.payload();
    // Class in the high byte and id in the low one, so class 6 with id 3 selects case 0x0603.
    const unsigned command = (header[2] << 8) | header[3];
    std::string text;
    switch (command) {
    case 0x0001: text = "hello"; break;
    case 0x0006: text = "get_connections"; break;
    case 0x0008: text = "get_info"; break;
    case 0x000A: text = "whitelist_append " + hex(payload, 6) + " " + std::to_string(payload[6]); break;
    case 0x000C: text = "whitelist_clear"; break;
    case 0x0300: text = "disconnect " + std::to_string(payload[0]); break;
    case 0x0301: text = "get_rssi " + std::to_string(payload[0]); break;
    case 0x0404: text = "read " + std::to_string(payload[0]) + " " + std::to_string(u16At(payload, 1)); break;
    case 0x0405:
        // The byte at offset 3 is the length of the value that starts at offset 4.
        text = "write " + std::to_string(payload[0]) + " " + std::to_string(u16At(payload, 1)) + " "
            + hex(payload + 4, payload[3]);
        break;
    case 0x0602: text = "discover " + std::to_string(payload[0]); break;
    case 0x0603:
        // The address takes offsets 0 to 5 and its type offset 6, so the 16-bit numbers start at
        // the odd offset 7.
        text = "connect_direct " + hex(payload, 6) + " " + std::to_string(payload[6]) + " "
            + std::to_string(u16At(payload, 7)) + " " + std::to_string(u16At(payload, 9)) + " "
            + std::to_string(u16At(payload, 11)) + " " + std::to_string(u16At(payload, 13));
        break;
    case 0x0604: text = "end_procedure"; break;
    case 0x0605:
        text = "connect_selective " + std::to_string(u16At(payload, 0)) + " " + std::to_string(u16At(payload, 2))
            + " " + std::to_string(u16At(payload, 4)) + " " + std::to_string(u16At(payload, 6));
        break;
    // An unlisted command is recorded with its header, so it shows up as a mismatch in the test
    // and does not vanish.
    default: text = "unknown " + hex(header, 4); break;
    }
    // The text is finished before the lock is taken; only the shared list needs guarding.
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(text);
}

std::vector<std::string> RecordingSender::take()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> taken;
    // Swapping with an empty list hands over the commands and clears the record in one step, so a
    // second call returns only what was sent since.
    taken.swap(commands_);
    return taken;
}

// Members are initialised in the order the class declares them, whatever this list says. The
// factory is given the sender, dispatcher and context of the same script, so what it creates works
// on them.
DongleScript::DongleScript(const TransportTimings& timings)
    : dispatcher(source)
    , factory(sender, dispatcher, context, timings)
{
}

void DongleScript::deliver(const Bytes& message)
{
    // Four bytes are the smallest message, a header without payload. The upper bound protects the
    // copy below, which does not check the size of the packet's buffer.
    if (message.size() < 4 || message.size() > Packet::kSize)
        throw std::invalid_argument("not a dongle message");
    Packet packet;
    std::copy(message.begin(), message.end(), packet.bytes().begin());
    dispatcher.dispatch(packet);
    // Handlers may have queued further work, which must run before the next step of a test looks
    // at the commands.
    context.runPending();
}

void DongleScript::deliver(const std::vector<Bytes>& messages)
{
    // Going through the single-message overload runs the pending work between messages, so each
    // one meets the state left by the one before it.
    for (const Bytes& message : messages)
        deliver(message);
}

} // namespace test
} // namespace ble11x
} // namespace libble
