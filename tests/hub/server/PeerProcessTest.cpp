// Finding the program at the other end of a loopback connection, over a
// fixture of the /proc files it reads, then over this process's own sockets.
#include "hub/server/PeerProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using zizidu_server::PeerProcess;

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

TEST(PeerProcessTest, NamesTheProcessHoldingThePeersSocketElseItsUser)
{
    const long me = static_cast<long>(::getuid());
    ProcFixture proc;
    // The server listens on 10138; the clients' sockets are on 40001-40004,
    // the server's ends of them on 10138 (never the peer).
    proc.table("tcp", row(0, 10138, 0, me, 100) + row(1, 40001, 10138, me, 501) + row(2, 10138, 40001, me, 502) +
                          row(3, 40002, 10138, me, 503) + row(4, 40003, 10138, me, 504) +
                          row(5, 40004, 10138, 4242, 505));
    proc.table("tcp6",
               "   0: 0000000000000000FFFF00000100007F:9C45 0000000000000000FFFF00000100007F:279A 01 "
               "00000000:00000000 00:00000000 00000000  " + std::to_string(me) + "        0 506 1\n");
    proc.process(300, {"/dev/null", "socket:[501]", "pipe:[77]"});
    proc.process(301, {"socket:[5031]", "socket:[503]"});
    // Socket 504 is held by no process: its user counts.

    struct Case {
        const char* name;
        unsigned peerPort;
        std::string key;
    };
    const Case cases[] = {
        {"held by a process", 40001, "pid:300"},
        {"held by another process", 40002, "pid:301"},
        {"held by no process to be seen", 40003, "uid:" + std::to_string(me)},
        {"another user's, whose processes are not looked at", 40004, "uid:4242"},
        {"an IPv6 socket on the mapped loopback address", 40005, "uid:" + std::to_string(me)},
        {"not in the tables", 40009, "unknown"},
    };
    PeerProcess peers(proc.root);
    for (const Case& c : cases)
        EXPECT_EQ(peers.keyOf(static_cast<std::uint16_t>(c.peerPort), 10138), c.key) << c.name;
    // Asked again: the same answer, first from the processes found before.
    EXPECT_EQ(peers.keyOf(40002, 10138), "pid:301");
}

// The real tables: a connection this process made is this process's.
TEST(PeerProcessTest, FindsThisProcessAsThePeerOfItsOwnConnection)
{
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 4), 0);
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    sockaddr_in clientAddress{};
    length = sizeof clientAddress;
    ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&clientAddress), &length), 0);

    PeerProcess peers;
    EXPECT_EQ(peers.keyOf(ntohs(clientAddress.sin_port), ntohs(address.sin_port)),
              "pid:" + std::to_string(::getpid()));
    ::close(client);
    ::close(server);
}

} // namespace
