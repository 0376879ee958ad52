/*
 * Finds the uid and inode of a TCP socket from its two ends, in two ways that share one address
 * form. TcpConnection brings IPv4 and IPv6 ends to 16 address bytes, so that equality and hashing
 * work across both families. SocketDiag sends one netlink request over a socket opened at first
 * use and matches replies by sequence number. readSocketTable() instead goes through the text
 * tables once and hands each match to every position that asked for it.
 */
#include "hub/server/PeerSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zizidu_server {

namespace {

constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

bool toIpv6Form(const sockaddr* address, std::array<std::uint8_t, 16>& bytes, std::uint16_t& port)
{
    if (address->sa_family == AF_INET) {
        sockaddr_in v4{};
        std::memcpy(&v4, address, sizeof v4);
        std::copy(std::begin(kMappedPrefix), std::end(kMappedPrefix), bytes.begin());
        std::memcpy(bytes.data() + 12, &v4.sin_addr, 4);
        port = ntohs(v4.sin_port);
        return true;
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 v6{};
        std::memcpy(&v6, address, sizeof v6);
        std::memcpy(bytes.data(), &v6.sin6_addr, 16);
        port = ntohs(v6.sin6_port);
        return true;
    }
    return false;
}

bool isMapped(const std::array<std::uint8_t, 16>& bytes)
{
    return std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), bytes.begin());
}

// An address as /proc/net/tcp* writes it: 32-bit words in hex, each as the
// kernel holds it in memory (so in this machine's byte order), then ":" and
// the port in hex. IPv4 addresses take one word and come out mapped.
bool parseTableAddress(const std::string& text, std::array<std::uint8_t, 16>& bytes, std::uint16_t& port)
{
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || (colon != 8 && colon != 32) || text.size() - colon - 1 != 4)
        return false;
    std::array<std::uint8_t, 16> parsed{};
    std::uint8_t* into = parsed.data();
    if (colon == 8) {
        std::copy(std::begin(kMappedPrefix), std::end(kMappedPrefix), parsed.begin());
        into += 12;
    }
    for (std::size_t word = 0; word < colon / 8; ++word) {
        char digits[9] = {};
        std::memcpy(digits, text.data() + word * 8, 8);
        char* end = nullptr;
        const std::uint32_t value = static_cast<std::uint32_t>(std::strtoul(digits, &end, 16));
        if (*end != '\0')
            return false;
        std::memcpy(into + word * 4, &value, 4);
    }
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str() + colon + 1, &end, 16);
    if (*end != '\0')
        return false;
    // The outputs change only after both address and port have parsed, so a refused text leaves
    // them alone.
    bytes = parsed;
    port = static_cast<std::uint16_t>(value);
    return true;
}

struct ConnectionHash {
    std::size_t operator()(const TcpConnection& c) const
    {
        // Mixes both ports with the last four bytes of each address, which is the whole of an IPv4
        // address. IPv6 connections that differ only in earlier bytes collide here and are told
        // apart by operator==.
        std::size_t hash = (std::size_t(c.sourcePort) << 16) ^ c.destinationPort;
        for (std::size_t i = 12; i < 16; ++i)
            hash = hash * 131 + c.sourceAddress[i] * 7 + c.destinationAddress[i];
        return hash;
    }
};

} // namespace

bool TcpConnection::fromEnds(const sockaddr* peer, const sockaddr* local, TcpConnection& out)
{
    // Filled as a local so that `out` keeps its old value when either end is refused.
    TcpConnection connection;
    if (!toIpv6Form(peer, connection.sourceAddress, connection.sourcePort)
        || !toIpv6Form(local, connection.destinationAddress, connection.destinationPort))
        return false;
    out = connection;
    return true;
}

TcpConnection TcpConnection::reversed() const
{
    TcpConnection other;
    other.sourceAddress = destinationAddress;
    other.destinationAddress = sourceAddress;
    other.sourcePort = destinationPort;
    other.destinationPort = sourcePort;
    return other;
}

// Decides the family query() asks for. Both ends must be mapped, so an IPv6 socket using mapped
// addresses is looked up as IPv4 too.
bool TcpConnection::isIpv4() const
{
    return isMapped(sourceAddress) && isMapped(destinationAddress);
}

bool TcpConnection::operator==(const TcpConnection& other) const
{
    return sourcePort == other.sourcePort && destinationPort == other.destinationPort
        && sourceAddress == other.sourceAddress && destinationAddress == other.destinationAddress;
}

SocketDiag::~SocketDiag()
{
    if (socket_ >= 0)
        ::close(socket_);
}

DiagAnswer SocketDiag::query(const TcpConnection& connection, SocketOwner& owner)
{
    // Opened once and kept for later queries; after a failed open socket_ is still negative, so
    // the next call tries again.
    if (socket_ < 0) {
        socket_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
        if (socket_ < 0)
            return DiagAnswer::Failed;
    }
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // No NLM_F_DUMP: the kernel looks the one socket up by its ends.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = ++sequence_;
    inet_diag_req_v2& request = message.request;
    request.sdiag_protocol = IPPROTO_TCP;
    // Sets every state bit, so the request itself rules out no TCP state.
    request.idiag_states = ~0u;
    request.id.idiag_sport = htons(connection.sourcePort);
    request.id.idiag_dport = htons(connection.destinationPort);
    // No cookie is known for the socket; this value tells the kernel to identify it by its ends
    // alone.
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (connection.isIpv4()) {
        request.sdiag_family = AF_INET;
        // Skips the 12-byte mapped prefix: the kernel expects an IPv4 address in the first word,
        // and message{} left the others zero.
        std::memcpy(request.id.idiag_src, connection.sourceAddress.data() + 12, 4);
        std::memcpy(request.id.idiag_dst, connection.destinationAddress.data() + 12, 4);
    } else {
        request.sdiag_family = AF_INET6;
        std::memcpy(request.id.idiag_src, connection.sourceAddress.data(), 16);
        std::memcpy(request.id.idiag_dst, connection.destinationAddress.data(), 16);
    }
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent = 0;
    do {
        sent = ::sendto(socket_, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(sizeof message))
        return DiagAnswer::Failed;

    // The answer is queued by the time the send returns; a reply to an
    // earlier query that was given up on is skipped by its number.
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        // With MSG_DONTWAIT an empty queue returns an error, which ends the query as Failed
        // instead of stalling the thread.
        const ssize_t received = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return DiagAnswer::Failed;
        std::size_t left = static_cast<std::size_t>(received);
        for (const char* at = buffer; left >= sizeof(nlmsghdr);) {
            const auto* reply = reinterpret_cast<const nlmsghdr*>(at);
            // A length below the header size could keep the cursor from advancing, and one above
            // `left` would reach past the received bytes.
            if (reply->nlmsg_len < sizeof(nlmsghdr) || reply->nlmsg_len > left)
                return DiagAnswer::Failed;
            // Messages are padded to four bytes, but the last may come without its padding. The
            // cap keeps the unsigned `left` from wrapping below zero.
            const std::size_t step = std::min<std::size_t>(NLMSG_ALIGN(reply->nlmsg_len), left);
            at += step;
            left -= step;
            // The cursor has already moved past this reply, so skipping it makes progress; once
            // the buffer is used up, the outer loop receives again.
            if (reply->nlmsg_seq != sequence_)
                continue;
            if (reply->nlmsg_type == NLMSG_ERROR) {
                if (reply->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                    return DiagAnswer::Failed;
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(reply));
                // The kernel reports errors as negative errno values. Only ENOENT says something
                // about the socket; any other code means the query itself was not answered.
                return error->error == -ENOENT ? DiagAnswer::NotFound : DiagAnswer::Failed;
            }
            if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY || reply->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return DiagAnswer::Failed;
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(reply));
            // Where no connection has these ends the lookup may land on a
            // listening socket on the source port: not the peer.
            if (found->id.idiag_sport != request.id.idiag_sport || found->id.idiag_dport != request.id.idiag_dport)
                return DiagAnswer::NotFound;
            owner.uid = static_cast<long>(found->idiag_uid);
            owner.inode = found->idiag_inode;
            return DiagAnswer::Found;
        }
    }
}

std::vector<std::optional<SocketOwner>> readSocketTable(const std::string& procRoot,
                                                        const std::vector<TcpConnection>& wanted,
                                                        const std::atomic<bool>* stop)
{
    std::vector<std::optional<SocketOwner>> found(wanted.size());
    std::unordered_map<TcpConnection, std::vector<std::size_t>, ConnectionHash> index;
    // Duplicates share one entry: wanted {A, B, A} gives A the positions 0 and 2 and B the
    // position 1, so `left` starts at 2, not 3.
    for (std::size_t i = 0; i < wanted.size(); ++i)
        index[wanted[i]].push_back(i);
    std::size_t left = index.size();
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        // A table that cannot be opened yields no lines, so it adds nothing and the loop goes on
        // to the next.
        std::ifstream in(procRoot + table);
        std::string line;
        std::getline(in, line); // the header
        while (left > 0 && std::getline(in, line)) {
            if (stop && stop->load(std::memory_order_relaxed))
                return found;
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, timeout;
            long uid = -1;
            unsigned long inode = 0;
            // The queue sizes, and the timer with its expiry, are pairs joined by a colon and read
            // as one text each. That makes uid the eighth field and inode the tenth; a line that
            // does not fit is skipped.
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
                continue;
            TcpConnection connection;
            if (!parseTableAddress(local, connection.sourceAddress, connection.sourcePort)
                || !parseTableAddress(remote, connection.destinationAddress, connection.destinationPort))
                continue;
            const auto it = index.find(connection);
            if (it == index.end())
                continue;
            for (const std::size_t i : it->second)
                found[i] = SocketOwner{uid, inode};
            // The first matching row wins. With its entry gone, `left` counts the connections
            // still missing, and reading ends at zero without going through the remaining rows.
            index.erase(it);
            --left;
        }
    }
    return found;
}

} // namespace zizidu_server
