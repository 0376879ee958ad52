// Finding the user and program at the other end of a loopback connection,
// over a fixture of the /proc files read, then over this process's own
// sockets, where the kernel's diag query must give what the tables give.
#include "hub/server/PeerProcess.h"
#include "hub/server/PeerSocket.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using zizidu_server::DiagAnswer;
using zizidu_server::PeerProcess;
using zizidu_server::readSocketTable;
using zizidu_server::SocketDiag;
using zizidu_server::SocketOwner;
using zizidu_server::TcpConnection;

namespace {

class ProcFixture {
public:
    ProcFixture()
    {
        char pattern[] = "/tmp/vav-proc-XXXXXX";
        root = ::mkdtemp(pattern);
        ::mkdir((root + "/net").c_str(), 0755);
    }
    ~ProcFixture() { std::system(("rm -rf '" + root + "'").c_str()); }

    void table(const char* name, const std::string& rows)
    {
        std::ofstream(root + "/net/" + name)
            << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
            << rows;
    }
    // A process holding descriptors that link to `targets`.
    void process(int pid, const std::vector<std::string>& targets)
    {
        const std::string fds = root + "/" + std::to_string(pid) + "/fd";
        ::mkdir((root + "/" + std::to_string(pid)).c_str(), 0755);
        ::mkdir(fds.c_str(), 0755);
        int fd = 0;
        for (const std::string& target : targets)
            ::symlink(target.c_str(), (fds + "/" + std::to_string(fd++)).c_str());
    }

    std::string root;
};

// One row of /proc/net/tcp: a loopback socket from `local` to `remote`.
std::string row(int slot, unsigned local, unsigned remote, long uid, unsigned long inode)
{
    char text[256];
    std::snprintf(text, sizeof text,
                  "%4d: 0100007F:%04X 0100007F:%04X 01 00000000:00000000 00:00000000 00000000 %5ld        0 %lu 1 "
                  "0000000000000000 20 4 30 10 -1\n",
                  slot, local, remote, uid, inode);
    return text;
}

// The connection from 127.0.0.1:`source` to 127.0.0.1:`destination`.
TcpConnection loopback(unsigned source, unsigned destination)
{
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    from.sin_port = htons(static_cast<std::uint16_t>(source));
    sockaddr_in to = from;
    to.sin_port = htons(static_cast<std::uint16_t>(destination));
    TcpConnection connection;
    TcpConnection::fromEnds(reinterpret_cast<sockaddr*>(&from), reinterpret_cast<sockaddr*>(&to), connection);
    return connection;
}

TEST(PeerProcessTest, FindsTheSocketInTheTablesAndTheProcessHoldingIt)
{
    const long me = static_cast<long>(::getuid());
    ProcFixture proc;
    // The server listens on 10138; the clients' sockets are on 40001-40004,
    // the server's ends of them on 10138 (never the peer).
    proc.table("tcp", row(0, 10138, 0, me, 100) + row(1, 40001, 10138, me, 501) + row(2, 10138, 40001, me, 502) +
                          row(3, 40002, 10138, me, 503) + row(4, 40003, 10138, me, 504) +
                          row(5, 40004, 10138, 4242, 505));
    // An IPv6 client socket connected to the mapped loopback address.
    proc.table("tcp6",
               "   0: 0000000000000000FFFF00000100007F:9C45 0000000000000000FFFF00000100007F:279A 01 "
               "00000000:00000000 00:00000000 00000000  " + std::to_string(me) + "        0 506 1\n");
    proc.process(300, {"/dev/null", "socket:[501]", "pipe:[77]"});
    proc.process(301, {"socket:[5031]", "socket:[503]"});
    // Socket 504 is held by no process: its user counts.

    struct Case {
        const char* name;
        TcpConnection connection;
        std::optional<SocketOwner> owner;
        std::string key;
    };
    const Case cases[] = {
        {"held by a process", loopback(40001, 10138), SocketOwner{me, 501}, "pid:300"},
        {"held by another process", loopback(40002, 10138), SocketOwner{me, 503}, "pid:301"},
        {"held by no process to be seen", loopback(40003, 10138), SocketOwner{me, 504}, "uid:" + std::to_string(me)},
        {"another user's", loopback(40004, 10138), SocketOwner{4242, 505}, "uid:4242"},
        {"an IPv6 socket on the mapped loopback address", loopback(40005, 10138), SocketOwner{me, 506},
         "uid:" + std::to_string(me)},
        {"from the server's port, the wrong way round", loopback(10138, 40009), std::nullopt, ""},
        {"not in the tables", loopback(40009, 10138), std::nullopt, ""},
    };
    std::vector<TcpConnection> wanted;
    for (const Case& c : cases)
        wanted.push_back(c.connection);
    const auto owners = readSocketTable(proc.root, wanted);
    ASSERT_EQ(owners.size(), wanted.size());
    PeerProcess peers(proc.root);
    for (std::size_t i = 0; i < owners.size(); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(owners[i], c.owner) << c.name;
        if (owners[i])
            EXPECT_EQ(peers.keyOf(owners[i]->inode, owners[i]->uid), c.key) << c.name;
    }
    // Asked again: the same answer, first from the processes found before.
    EXPECT_EQ(peers.keyOf(503, me), "pid:301");
}

// Live connections on the IPv4 and the IPv6 loopback address, both ends of
// each: the diag query finds every socket as the tables do, with this
// process's user and the inode its descriptor has.
TEST(PeerProcessTest, TheDiagQueryAnswersAsTheTablesDoOverLiveSockets)
{
    struct Socket {
        int fd;
        TcpConnection connection;
    };
    std::vector<Socket> sockets;
    std::vector<int> listeners;
    for (const int family : {AF_INET, AF_INET6}) {
        sockaddr_storage address{};
        socklen_t length = 0;
        if (family == AF_INET) {
            auto& v4 = reinterpret_cast<sockaddr_in&>(address);
            v4.sin_family = AF_INET;
            v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof v4;
        } else {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
            v6.sin6_family = AF_INET6;
            v6.sin6_addr = in6addr_loopback;
            length = sizeof v6;
        }
        const int listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(listener, 0);
        listeners.push_back(listener);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0) << "family " << family;
        ASSERT_EQ(::listen(listener, 8), 0);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        for (int i = 0; i < 3; ++i) {
            const int client = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), length), 0);
            const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            ASSERT_GE(accepted, 0);
            for (const int fd : {client, accepted}) {
                sockaddr_storage local{}, remote{};
                socklen_t localLength = sizeof local, remoteLength = sizeof remote;
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength);
                ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remoteLength);
                // As the peer at the other end sees this socket.
                TcpConnection connection;
                ASSERT_TRUE(TcpConnection::fromEnds(reinterpret_cast<sockaddr*>(&local),
                                                    reinterpret_cast<sockaddr*>(&remote), connection));
                sockets.push_back({fd, connection});
            }
        }
    }
    std::vector<TcpConnection> wanted;
    for (const Socket& socket : sockets)
        wanted.push_back(socket.connection);
    const auto fromTables = readSocketTable("/proc", wanted);
    SocketDiag diag;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        struct stat info {};
        ASSERT_EQ(::fstat(sockets[i].fd, &info), 0);
        const SocketOwner expected{static_cast<long>(::geteuid()), static_cast<unsigned long>(info.st_ino)};
        SocketOwner fromDiag;
        EXPECT_EQ(diag.query(sockets[i].connection, fromDiag), DiagAnswer::Found) << "socket " << i;
        EXPECT_EQ(fromDiag, expected) << "socket " << i << (sockets[i].connection.isIpv4() ? " (IPv4)" : " (IPv6)");
        EXPECT_EQ(fromTables[i], std::optional<SocketOwner>(expected)) << "socket " << i;
    }
    // The holding process is this one.
    PeerProcess peers;
    EXPECT_EQ(peers.keyOf(fromTables[0]->inode, fromTables[0]->uid), "pid:" + std::to_string(::getpid()));

    // A closed socket is held by no one: it is gone, or waits out its time
    // without an inode. A connection that never was is not found.
    const TcpConnection closed = sockets[0].connection;
    for (const Socket& socket : sockets)
        ::close(socket.fd);
    for (const int listener : listeners)
        ::close(listener);
    SocketOwner remnant;
    const DiagAnswer answer = diag.query(closed, remnant);
    EXPECT_TRUE(answer == DiagAnswer::NotFound || (answer == DiagAnswer::Found && remnant.inode == 0));
    SocketOwner none;
    EXPECT_EQ(diag.query(loopback(9, 7), none), DiagAnswer::NotFound);
}

} // namespace
