#pragma once

#include "hub/server/ConnectionAdmission.h"
#include "hub/server/IEndpoint.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zizidu_server {

class EndpointImpl;

// The WebSocket server under the SDK server: accepts connections on
// 127.0.0.1 only, asks its owner whether to admit each upgrade request,
// tracks the open connections, hands every received message to its owner
// and sends text frames. One I/O thread of its own runs all socket work and
// every owner handler.
//
// Limits against untrusted local clients: messages above kMaxMessageSize
// are refused with close code 1009; at most kMaxConnections connections are
// admitted (more are answered 503); a client whose unsent data passes
// kSendBufferCap loses stream data, and is closed with 1008 when even
// essential messages cannot go out. A handler that throws loses its message,
// never the process.
//
// Shutdown (destructor, never on the I/O thread): stop listening, close
// every connection with 1001, give the closing handshakes kShutdownGrace to
// finish, then stop the I/O thread regardless. Close handlers that run
// meanwhile call the owner, whose state must outlive this object.
class Endpoint : public IEndpoint {
public:
    using ValidateHandler = std::function<ValidationResult(const ConnectionHandle&, const std::string& resource)>;
    using OpenHandler = std::function<void(const ConnectionHandle&, const std::string& resource)>;
    using CloseHandler = std::function<void(const ConnectionHandle&, const std::string& resource)>;
    using MessageHandler = std::function<void(const ConnectionHandle&, const std::string& payload)>;

    static constexpr std::size_t kMaxMessageSize = 4096;
    static constexpr std::size_t kMaxConnections = 64;
    static constexpr std::size_t kSendBufferCap = 1024 * 1024;
    static constexpr int kShutdownGraceMs = 1000;

    Endpoint(ValidateHandler validate, OpenHandler open, CloseHandler close, MessageHandler message);
    ~Endpoint() override;

    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    // The destructor's shutdown, for an owner whose close handlers still
    // reach this object through its own pointer to it; the destructor then
    // has nothing left to do. Not on the I/O thread.
    void shutdown();

    // Binds 127.0.0.1:port (address reuse on, so a restart does not wait out
    // TIME_WAIT), listens and accepts. False when any step fails.
    bool listen(std::uint16_t port);
    // The same on a port the system picks; returns it, or 0 on failure.
    std::uint16_t listenOnAnyPort();

    // From any thread, never waits: the frame is handed to the I/O thread,
    // in call order, and sent there; frames that pile up meanwhile go over
    // together, and a text sent to several connections in a row is framed
    // once. (websocketpp reads a connection's buffered amount, which the
    // back-pressure check needs, without its lock, so only the thread that
    // writes may look at it.)
    void send(const ConnectionHandle& connection, const std::string& text, Delivery delivery) override;
    // Sends to every tracked connection; true when no send reported an error
    // (sends handed to the I/O thread count as successful).
    bool broadcast(const std::string& text);
    void broadcastIf(const std::string& text, const std::function<bool(const ConnectionHandle&)>& predicate);
    bool anyConnection(const std::function<bool(const ConnectionHandle&)>& predicate) const;
    std::size_t connectionCount() const override;
    // Stream messages skipped so far because their client did not keep up.
    std::uint64_t droppedCount() const;

private:
    std::unique_ptr<EndpointImpl> impl_;
};

} // namespace zizidu_server
