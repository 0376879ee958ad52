#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zizidu_server {

// Who is at the other end of a loopback TCP connection to this process.
// Clients choose their application id themselves, so a bound on sessions
// counts peers instead: the peer's socket is found in the kernel's table of
// TCP sockets (/proc/net/tcp and tcp6) by its port, and the process holding
// that socket by the socket's inode among the processes' descriptors
// (/proc/<pid>/fd). Where no such process can be seen (another user's
// process when this one is not privileged, or one that went meanwhile) the
// socket's owner counts instead.
//
// Keys: "pid:<n>", "uid:<n>", or "unknown" when the socket is not in the
// table at all. Not thread-safe; one instance per caller thread.
class PeerProcess {
public:
    // `procRoot` is /proc but for tests, which point it at a fixture tree.
    explicit PeerProcess(std::string procRoot = "/proc");

    // The peer of the connection from local port `peerPort` to local port
    // `serverPort`.
    std::string keyOf(std::uint16_t peerPort, std::uint16_t serverPort);

private:
    struct Socket {
        unsigned long inode = 0;
        long uid = -1;
    };
    bool findSocket(std::uint16_t peerPort, std::uint16_t serverPort, Socket& found) const;
    // The process holding socket `inode`, among the processes of `uid`
    // (any when negative); 0 when none is found.
    long findHolder(unsigned long inode, long uid);
    bool holds(long pid, const std::string& link) const;

    std::string procRoot_;
    // Processes found recently, looked at first: a client that opens many
    // sessions is found without a walk through every process.
    std::vector<long> recent_;
};

} // namespace zizidu_server
