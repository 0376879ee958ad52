#pragma once

#include "hub/server/PeerSocket.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zizidu_server {

// Finds the owner of a connection's peer socket for the endpoint's I/O
// thread, at a cost no other user's sockets can raise: one diag query per
// connection. Where the kernel does not answer such queries, the socket
// tables are read instead, on a thread of their own: one read at a time,
// whose result serves every connection that was waiting when it began (a
// connection that comes during a read waits for the next one, which is
// sure to see its socket). The fallback is logged once.
//
// Everything but the constructor and destructor runs on the I/O thread.
class PeerLookup {
public:
    // Runs a job on the I/O thread.
    using Post = std::function<void(std::function<void()>)>;
    using Log = std::function<void(const std::string& line)>;
    // The owner, or nothing when the socket is gone or cannot be found.
    using Done = std::function<void(std::optional<SocketOwner>)>;

    static constexpr const char* kFallbackLine =
        "SDK server: the kernel does not answer socket diag queries; clients are looked up in /proc/net/tcp "
        "instead, off the server's thread";

    // At most `maxWaiting` connections wait for a read: a newcomer past that
    // gives up the oldest (answered with nothing), as the endpoint drops the
    // oldest of its handshakes.
    PeerLookup(Post post, std::size_t maxWaiting, std::string procRoot = "/proc");
    ~PeerLookup();
    PeerLookup(const PeerLookup&) = delete;
    PeerLookup& operator=(const PeerLookup&) = delete;

    // Replaces the diag query (a test's, which fails). Before any find().
    void setDiag(DiagQuery diag) { diag_ = std::move(diag); }
    void setLog(Log log) { log_ = std::move(log); }

    // Calls `done` with the owner of the peer's socket: at once when the
    // diag query answers, else once a table read has (on the I/O thread).
    void find(const TcpConnection& connection, Done done);

private:
    struct Waiter {
        TcpConnection connection;
        Done done;
    };
    // I/O thread: hands the waiters to the reader.
    void startRead();
    // I/O thread: answers the waiters of the read just finished.
    void finishRead(const std::vector<std::optional<SocketOwner>>& owners);
    void readLoop();
    void fallBack();

    const Post post_;
    const std::size_t maxWaiting_;
    const std::string procRoot_;
    SocketDiag socketDiag_;
    DiagQuery diag_;
    Log log_;
    bool diagFailed_ = false;
    // I/O thread only: connections waiting for the next read, and those of
    // the read in flight.
    std::deque<Waiter> waiting_;
    std::vector<Waiter> reading_;
    bool readInFlight_ = false;

    // Shared with the reader thread.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<TcpConnection> request_;
    bool requested_ = false;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

} // namespace zizidu_server
