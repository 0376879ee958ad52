#pragma once

#include "hub/server/ConnectionAdmission.h"
#include "hub/server/IEndpoint.h"
#include "hub/server/PeerSocket.h"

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
// Limits against untrusted local clients: only protocol version 13 is
// spoken (other upgrade requests are answered 400); messages above
// kMaxMessageSize are refused with close code 1009. Sockets still in their
// opening handshake are held apart from the sessions: at most kMaxHandshakes
// of them (a newcomer past that bound pushes out the oldest), each closed if
// it has not upgraded within kHandshakeTimeoutMs, so silent sockets can
// neither hold the sessions' places nor keep a real client from its
// upgrade. Only the programs of the user this process runs as are served:
// the owner of each accepted socket's peer is looked up (PeerLookup.h)
// before its request is read, and an upgrade request from another user's
// socket (or one whose owner cannot be found) is answered 403 with
// kOtherUserText, before any session; the log names the user. At most
// kMaxConnections sessions are open, and at most kMaxSessionsPerPeer of
// them from one peer process (PeerProcess.h: per user where the process
// cannot be found); an upgrade request past either is answered 503. A
// failed accept (out of descriptors) pauses accepting instead of retrying
// at once. Each
// connection's backlog (frames queued and frames being written, pongs
// included) is held to kSendBufferCap: past it the client loses stream
// data and pongs, and is closed with 1008 when an essential message cannot
// go out or its backlog stays over the cap from one ping to the next. A
// handler that throws loses its message, never the process.
//
// Shutdown (destructor, never on the I/O thread): stop listening, close
// every connection with 1001, give the closing handshakes kShutdownGrace to
// finish, then report every connection still open to the close handler
// and stop the I/O thread regardless. Close handlers that run meanwhile
// call the owner, whose state must outlive this object.
class Endpoint : public IEndpoint {
public:
    using ValidateHandler = std::function<ValidationResult(const ConnectionHandle&, const std::string& resource)>;
    using OpenHandler = std::function<void(const ConnectionHandle&, const std::string& resource)>;
    using CloseHandler = std::function<void(const ConnectionHandle&, const std::string& resource)>;
    using MessageHandler = std::function<void(const ConnectionHandle&, const std::string& payload)>;
    using LogHandler = std::function<void(const std::string& line)>;

    static constexpr const char* kOtherUserText =
        "the SDK serves only the programs of the user who started this Vez Urezora";

    static constexpr std::size_t kMaxMessageSize = 4096;
    static constexpr std::size_t kMaxConnections = 64;
    static constexpr std::size_t kMaxSessionsPerPeer = 16;
    static constexpr std::size_t kMaxHandshakes = 2048;
    static constexpr std::size_t kSendBufferCap = 1024 * 1024;
    static constexpr int kShutdownGraceMs = 1000;
    static constexpr int kHandshakeTimeoutMs = 2000;
    static constexpr int kAcceptPauseMs = 50;
    static constexpr int kAcceptPauseMaxMs = 1000;

    Endpoint(ValidateHandler validate, OpenHandler open, CloseHandler close, MessageHandler message,
             std::size_t maxSessionsPerPeer = kMaxSessionsPerPeer);
    ~Endpoint() override;

    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    // The destructor's shutdown, for an owner whose close handlers still
    // reach this object through its own pointer to it; the destructor then
    // has nothing left to do. Not on the I/O thread.
    void shutdown();

    enum class ListenResult {
        Listening,
        // Another socket holds the port (another program's server, say).
        PortInUse,
        Failed,
    };
    // Binds 127.0.0.1:port (address reuse on, so a restart does not wait out
    // TIME_WAIT), listens and accepts. Anything but Listening when a step
    // fails.
    ListenResult listen(std::uint16_t port);
    // The same on a port the system picks; returns it, or 0 on failure.
    std::uint16_t listenOnAnyPort();
    // The bound of sessions from one peer process, for upgrades from now
    // on (a benchmark's host lifts it for clients that all live in the
    // benchmark's process).
    void setMaxSessionsPerPeer(std::size_t count);
    // Where the endpoint's lines go (refused users, the peer lookup's
    // fallback); run on the I/O thread. None by default.
    void setLog(LogHandler log);
    // Replaces the kernel's socket diag query, for tests of the fallback.
    // Before listening.
    void setDiagQuery(DiagQuery query);

    // From any thread, never waits: the frame is handed to the I/O thread,
    // in call order, and sent there; frames that pile up meanwhile go over
    // together (one write per connection), and a text sent to several
    // connections in a row is framed once.
    void send(const ConnectionHandle& connection, const std::string& text, Delivery delivery) override;
    // One hand-over for all of them: an event's clients cost one lock and
    // one copy of its text.
    void sendToEach(const std::vector<ConnectionHandle>& connections, const std::string& text,
                    Delivery delivery) override;
    // Sends to every tracked connection; true (every send is handed to the
    // I/O thread and counts as successful).
    bool broadcast(const std::string& text);
    void broadcastIf(const std::string& text, const std::function<bool(const ConnectionHandle&)>& predicate);
    bool anyConnection(const std::function<bool(const ConnectionHandle&)>& predicate) const;
    std::size_t connectionCount() const override;
    // Stream messages skipped so far because their client did not keep up.
    std::uint64_t droppedCount() const;
    // Bytes handed to connections and not yet written, over all of them.
    std::size_t heldBytes() const;

private:
    std::unique_ptr<EndpointImpl> impl_;
};

} // namespace zizidu_server
