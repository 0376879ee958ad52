/*
 * Turns a socket inode into a counting key by searching the descriptor links under procRoot_.
 * keyOf() asks findHolder(), which tries recent processes first, then walks the process directory
 * and tests the user's candidates with holds(). A hit from the walk enters recent_, so later
 * sockets of that process can skip the walk.
 */
#include "hub/server/PeerProcess.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zizidu_server {

namespace {
// How many processes found lately are looked at first.
constexpr std::size_t kRecent = 8;
} // namespace

PeerProcess::PeerProcess(std::string procRoot) : procRoot_(std::move(procRoot)) {}

std::string PeerProcess::keyOf(unsigned long inode, long uid)
{
    // Inode 0 names no socket, so user 1000 goes straight to "uid:1000" without a search.
    const long pid = inode != 0 ? findHolder(inode, uid) : 0;
    if (pid > 0)
        return "pid:" + std::to_string(pid);
    return "uid:" + std::to_string(uid);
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
        // readlink adds no terminator, so the length is compared first. 64 bytes are enough:
        // "socket:[", up to 20 digits and "]" make 29 characters.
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
        // "self" parses to 0 and "12ab" leaves text behind, so neither counts as a process; those
        // in recent_ were tested above.
        if (pid <= 0 || *end != '\0' || std::find(recent_.begin(), recent_.end(), pid) != recent_.end())
            continue;
        // Only the socket owner's processes can hold it (as a rule): the
        // others are not walked through.
        struct stat info = {};
        const std::string folder = procRoot_ + "/" + entry->d_name;
        if (::stat(folder.c_str(), &info) != 0 || static_cast<long>(info.st_uid) != uid)
            continue;
        if (holds(pid, link)) {
            found = pid;
            break;
        }
    }
    ::closedir(processes);
    if (found > 0) {
        // The newest goes first and a ninth pushes out the last; a hit in the loop over recent_
        // leaves the order as it is.
        recent_.insert(recent_.begin(), found);
        if (recent_.size() > kRecent)
            recent_.pop_back();
    }
    return found;
}

} // namespace zizidu_server
