// The loopback server itself: one request at a time, in the order the
// connections came, yet a connection that has sent nothing holds none of the
// others up. HTTP clients open connections they leave idle (one opened for a
// request that was then aborted or went elsewhere).

#include "tests/support/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using vavtest::LoopbackServer;
using Answer = vavtest::LoopbackServer::Answer;
using ::testing::EndsWith;
using ::testing::StartsWith;

namespace {

// A blocking loopback TCP connection whose reads give up after 20 s.
class Connection {
public:
    explicit Connection(int port)
        : fd_(::socket(AF_INET, SOCK_STREAM, 0))
    {
        timeval timeout{20, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~Connection() { ::close(fd_); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }

    void send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size())); }

    // Everything until the server closes the connection (or the time-out).
    std::string readToEnd()
    {
        std::string out;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0)
            out.append(buffer, std::size_t(n));
        return out;
    }

private:
    int fd_;
    bool connected_ = false;
};

std::string get(const std::string& path)
{
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

TEST(LoopbackServer, AnIdleConnectionHoldsUpNoLaterOne)
{
    LoopbackServer server;
    server.answer("/a", Answer::reply(200, "from a"));
    server.answer("/b", Answer::reply(200, "from b"));

    // Accepted first, and silent.
    Connection idle(server.port());
    Connection later(server.port());
    ASSERT_TRUE(idle.connected() && later.connected());
    later.send(get("/a"));
    const std::string answer = later.readToEnd();
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 200 "));
    EXPECT_THAT(answer, EndsWith("\r\n\r\nfrom a"));

    // Once it speaks it is served like any other.
    idle.send(get("/b"));
    EXPECT_THAT(idle.readToEnd(), EndsWith("\r\n\r\nfrom b"));
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/a", "/b"}));
}

} // namespace
