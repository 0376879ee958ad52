#include "hub/server/PeerProcess.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zizidu_server {

namespace {

constexpr std::size_t kRecent = 8;

// "0100007F:2792" or its IPv6 form: the port after the last colon, in hex.
bool portOf(const std::string& address, std::uint16_t& port)
{
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon + 1 >= address.size() || address.size() - colon - 1 > 4)
        return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(address.c_str() + colon + 1, &end, 16);
    if (*end != '\0')
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

bool isLoopback(const std::string& address)
{
    const std::string host = address.substr(0, address.rfind(':'));
    // 127.0.0.0/8 as /proc writes it (the first byte last), and its mapped
    // IPv6 form (::ffff:127.x.y.z).
    if (host.size() == 8)
        return host.compare(6, 2, "7F") == 0;
    return host.size() == 32 && host.compare(0, 24, "0000000000000000FFFF0000") == 0 && host.compare(30, 2, "7F") == 0;
}

} // namespace

PeerProcess::PeerProcess(std::string procRoot) : procRoot_(std::move(procRoot)) {}

std::string PeerProcess::keyOf(std::uint16_t peerPort, std::uint16_t serverPort)
{
    Socket socket;
    if (!findSocket(peerPort, serverPort, socket))
        return "unknown";
    const long pid = socket.inode != 0 ? findHolder(socket.inode, socket.uid) : 0;
    if (pid > 0)
        return "pid:" + std::to_string(pid);
    return "uid:" + std::to_string(socket.uid);
}

bool PeerProcess::findSocket(std::uint16_t peerPort, std::uint16_t serverPort, Socket& found) const
{
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        std::ifstream in(procRoot_ + table);
        std::string line;
        std::getline(in, line); // the header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits;
            long uid = -1;
            std::string timeout;
            unsigned long inode = 0;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                  inode))
                continue;
            std::uint16_t localPort = 0, remotePort = 0;
            if (!portOf(local, localPort) || !portOf(remote, remotePort) || localPort != peerPort ||
                remotePort != serverPort || !isLoopback(local))
                continue;
            found.inode = inode;
            found.uid = uid;
            return true;
        }
    }
    return false;
}

bool PeerProcess::holds(long pid, const std::string& link) const
{
    const std::string folder = procRoot_ + "/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(folder.c_str());
    if (!fds)
        return false;
    bool found = false;
    char target[64];
    while (const dirent* entry = ::readdir(fds)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = folder + "/" + entry->d_name;
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        if (length > 0 && static_cast<std::size_t>(length) == link.size() && link.compare(0, link.size(), target, length) == 0) {
            found = true;
            break;
        }
    }
    ::closedir(fds);
    return found;
}

long PeerProcess::findHolder(unsigned long inode, long uid)
{
    const std::string link = "socket:[" + std::to_string(inode) + "]";
    for (const long pid : recent_) {
        if (holds(pid, link))
            return pid;
    }
    DIR* processes = ::opendir(procRoot_.c_str());
    if (!processes)
        return 0;
    long found = 0;
    while (const dirent* entry = ::readdir(processes)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || std::find(recent_.begin(), recent_.end(), pid) != recent_.end())
            continue;
        // Only the socket owner's processes can hold it (as a rule): the
        // others are not walked through.
        struct stat info = {};
        const std::string folder = procRoot_ + "/" + entry->d_name;
        if (uid >= 0 && (::stat(folder.c_str(), &info) != 0 || static_cast<long>(info.st_uid) != uid))
            continue;
        if (holds(pid, link)) {
            found = pid;
            break;
        }
    }
    ::closedir(processes);
    if (found > 0) {
        recent_.insert(recent_.begin(), found);
        if (recent_.size() > kRecent)
            recent_.pop_back();
    }
    return found;
}

} // namespace zizidu_server
