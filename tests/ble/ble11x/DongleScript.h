#pragma once

// Dongle messages written out byte by byte, independently of the transport's
// codec, and a harness that feeds them to procedures and records the commands
// they send as short texts ("connect_direct 0a0b0c0d0e0f").

#include "ble/ble11x/IPacketSender.h"
#include "ble/ble11x/IPacketSource.h"
#include "ble/ble11x/PacketDispatcher.h"
#include "ble/ble11x/ProcedureFactory.h"
#include "ble/ble11x/TransportTimings.h"

#include "tests/ble/ble11x/support/ManualAsyncContext.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace libble {
namespace ble11x {
namespace test {

using Bytes = std::vector<std::uint8_t>;

// Dongle-to-host messages.
namespace dongle {
Bytes helloResponse();
Bytes getInfoResponse(std::uint16_t major, std::uint16_t minor, std::uint16_t patch);
Bytes getConnectionsResponse(std::uint8_t slots);
Bytes endProcedureResponse(std::uint16_t result);
Bytes whitelistClearResponse();
Bytes whitelistAppendResponse(std::uint16_t result);
Bytes discoverResponse(std::uint16_t result);
Bytes connectDirectResponse(std::uint16_t result, std::uint8_t connection = 0);
Bytes connectSelectiveResponse(std::uint16_t result, std::uint8_t connection = 0);
// `address` as the six bytes of the payload's bd_addr field.
Bytes connectionStatus(std::uint8_t connection, std::uint8_t flags, const Bytes& address);
Bytes disconnected(std::uint8_t connection, std::uint16_t reason = 0x0216);
// Advertising `data` behind its length byte; `lengthByte` defaults to its size.
Bytes scanResponse(std::int8_t rssi, const Bytes& sender, const Bytes& data, int lengthByte = -1);
} // namespace dongle

// Six address bytes b, b+1, ..., b+5.
Bytes addressBytes(std::uint8_t first);

// Records what procedures send, as text.
class RecordingSender : public IPacketSender {
public:
    void send(const Packet& packet) override;
    // Returns the commands sent since the last call.
    std::vector<std::string> take();

private:
    std::mutex mutex_;
    std::vector<std::string> commands_;
};

class SilentSource : public IPacketSource {
public:
    void setPacketHandler(PacketHandler) override {}
};

// Procedures on a manual context: posted reports and timers run only when the
// test says so.
struct DongleScript {
    explicit DongleScript(const TransportTimings& timings = TransportTimings());

    // Dispatches one dongle message, then runs whatever it posted.
    void deliver(const Bytes& message);
    void deliver(const std::vector<Bytes>& messages);
    void runPending() { context.runPending(); }
    void advance(std::chrono::milliseconds duration) { context.advance(duration); }
    std::vector<std::string> commands() { return sender.take(); }

    ManualAsyncContext context;
    RecordingSender sender;
    SilentSource source;
    PacketDispatcher dispatcher;
    ProcedureFactory factory;
};

} // namespace test
} // namespace ble11x
} // namespace libble
