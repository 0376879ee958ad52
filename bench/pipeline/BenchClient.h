#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace boost::asio {
class io_context;
}

namespace vavbench {

// What a client took from one stream event: when it arrived and which
// simulator write it came from (armband, stream, sequence number).
struct Receipt {
    enum Kind : std::uint8_t { Emg = 0, Imu = 1 };
    std::int64_t ns;    // CLOCK_MONOTONIC at receipt
    std::uint32_t vav;  // the server's armband index
    Kind kind;
    std::uint16_t seq;  // EMG: sample number modulo 256; IMU: notification count
    std::int64_t eventUs; // the event's own "timestamp": CLOCK_REALTIME us when the transport took it in
};

struct TimedMessage {
    std::int64_t ns;
    std::string text;
};

class BenchClientImpl;

struct ClientOptions {
    bool requestEmg = false;   // ask for EMG from each armband heard to be connected
    bool keepMessages = false; // keep every message as received
    // Acknowledge each segment at once (TCP_QUICKACK after every read)
    // instead of the kernel's delayed acknowledgements.
    bool quickAck = false;
};

// A WebSocket client (websocketpp over Boost.Asio) that records the arrival
// of every stream event. Its I/O runs on a thread of a ClientGroup, which
// must outlive it.
class BenchClient {
public:
    BenchClient(boost::asio::io_context& io, const std::string& uri, const ClientOptions& options);
    ~BenchClient();
    BenchClient(const BenchClient&) = delete;
    BenchClient& operator=(const BenchClient&) = delete;

    bool isOpen() const;
    bool hasFailed() const;
    // Armbands announced "connected", EMG acknowledgements, armbands whose EMG arrived.
    std::size_t connectedArmbands() const;
    std::size_t successfulAcknowledgements() const;
    std::size_t armbandsStreamingEmg() const;
    std::uint64_t messageCount() const;
    std::int64_t lastArrivalNs() const; // 0 before the first message
    std::vector<std::int64_t> arrivals() const; // of every message, in order
    // The MAC text of each armband index, from the "paired" events.
    std::map<std::uint32_t, std::string> macByVav() const;

    std::vector<Receipt> receiptsBetween(std::int64_t fromNs, std::int64_t toNs) const;
    std::uint64_t messagesBetween(std::int64_t fromNs, std::int64_t toNs) const;
    // Every message as received, when built with `keepMessages`.
    std::vector<TimedMessage> messagesReceivedBetween(std::int64_t fromNs, std::int64_t toNs) const;

    // Starts the closing handshake; waitClosed() waits up to `timeout` for its end.
    void startClose();
    bool waitClosed(std::chrono::milliseconds timeout);

private:
    std::unique_ptr<BenchClientImpl> impl_;
};

} // namespace vavbench
