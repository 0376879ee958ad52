#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct sockaddr;

namespace zizidu_server {

// One TCP connection as the peer's socket sees it: from `source` (the peer's
// address and port) to `destination` (the server's). Addresses are held in
// IPv6 form, IPv4 ones mapped (::ffff:a.b.c.d), so that a client's IPv6
// socket connected to a mapped address matches too.
struct TcpConnection {
    std::array<std::uint8_t, 16> sourceAddress{};
    std::array<std::uint8_t, 16> destinationAddress{};
    std::uint16_t sourcePort = 0;
    std::uint16_t destinationPort = 0;

    // From a connected socket's two ends as the other side reports them:
    // `peer` is getpeername's answer, `local` getsockname's. False for a
    // family other than IPv4 and IPv6.
    static bool fromEnds(const sockaddr* peer, const sockaddr* local, TcpConnection& out);
    // The same connection seen from the other end.
    TcpConnection reversed() const;
    bool isIpv4() const;
    bool operator==(const TcpConnection& other) const;
};

// Who owns a socket: the user it was made under, and its inode (what
// /proc/<pid>/fd links name as "socket:[<inode>]").
struct SocketOwner {
    long uid = -1;
    unsigned long inode = 0;
    bool operator==(const SocketOwner& other) const { return uid == other.uid && inode == other.inode; }
};

enum class DiagAnswer {
    Found,
    // The kernel knows no socket with these ends (or it has just gone).
    NotFound,
    // The query could not be made or was not understood.
    Failed,
};

// A query for the owner of the socket with exactly these ends.
using DiagQuery = std::function<DiagAnswer(const TcpConnection&, SocketOwner&)>;

// One NETLINK_SOCK_DIAG query for the socket with exactly these ends: a cost
// that does not grow with the machine's sockets. Never blocks (the kernel
// answers within the send). Not thread-safe: one instance per thread.
class SocketDiag {
public:
    SocketDiag() = default;
    ~SocketDiag();
    SocketDiag(const SocketDiag&) = delete;
    SocketDiag& operator=(const SocketDiag&) = delete;

    DiagAnswer query(const TcpConnection& connection, SocketOwner& owner);

private:
    int socket_ = -1;
    std::uint32_t sequence_ = 0;
};

// The kernel's tables of TCP sockets (/proc/net/tcp and tcp6), read once
// for many connections: each one's owner, or nothing when it is not there.
// Reading stops early, with what was found so far, once `stop` is set.
std::vector<std::optional<SocketOwner>> readSocketTable(const std::string& procRoot,
                                                        const std::vector<TcpConnection>& wanted,
                                                        const std::atomic<bool>* stop = nullptr);

} // namespace zizidu_server
