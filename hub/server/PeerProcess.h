#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zizidu_server {

// Which process is at the other end of a loopback TCP connection to this
// process. Clients choose their application id themselves, so a bound on
// sessions counts peers instead: the process holding the peer's socket is
// found by the socket's inode (PeerSocket.h) among the descriptors
// (/proc/<pid>/fd) of the processes of one user, the socket's. Where no such
// process can be seen (one that went meanwhile) the user counts instead.
//
// Keys: "pid:<n>" or "uid:<n>". Not thread-safe; one instance per caller
// thread.
class PeerProcess {
public:
    // `procRoot` is /proc but for tests, which point it at a fixture tree.
    explicit PeerProcess(std::string procRoot = "/proc");

    // The key of the process of user `uid` that holds socket `inode`.
    std::string keyOf(unsigned long inode, long uid);

private:
    // The process holding socket `inode`, among the processes of `uid`;
    // 0 when none is found.
    long findHolder(unsigned long inode, long uid);
    bool holds(long pid, const std::string& link) const;

    std::string procRoot_;
    // Processes found recently, looked at first: a client that opens many
    // sessions is found without a walk through every process.
    std::vector<long> recent_;
};

} // namespace zizidu_server
