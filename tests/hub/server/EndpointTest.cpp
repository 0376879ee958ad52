// The WebSocket endpoint over real sockets, with clients that misbehave.

#include "hub/server/Endpoint.h"
#include "hub/server/PeerLookup.h"

#include "common/WakeBatch.h"
#include "tests/hub/server/RawWebSocketClient.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <dirent.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using servertest::RawWebSocketClient;
using vavtest::eventually;
using zizidu_server::ConnectionHandle;
using zizidu_server::Delivery;
using zizidu_server::Endpoint;
using zizidu_server::ValidationResult;

namespace {

// Every socket of this process accepted on 127.0.0.1:port (the endpoint
// runs in-process, so its sockets are ours).
std::vector<int> acceptedSockets(std::uint16_t port)
{
    std::vector<int> sockets;
    DIR* directory = opendir("/proc/self/fd");
    if (!directory)
        return sockets;
    while (const dirent* entry = readdir(directory)) {
        const int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == dirfd(directory))
            continue;
        sockaddr_in local{};
        socklen_t length = sizeof local;
        int listening = 0;
        socklen_t optionLength = sizeof listening;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET
            || ntohs(local.sin_port) != port
            || getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optionLength) != 0 || listening)
            continue;
        sockets.push_back(fd);
    }
    closedir(directory);
    return sockets;
}

// The TCP_NODELAY setting of each of them.
std::vector<bool> noDelayOfAcceptedSockets(std::uint16_t port)
{
    std::vector<bool> settings;
    for (const int fd : acceptedSockets(port)) {
        int noDelay = 0;
        socklen_t optionLength = sizeof noDelay;
        if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &optionLength) == 0)
            settings.push_back(noDelay != 0);
    }
    return settings;
}

class EndpointTest : public ::testing::Test {
protected:
    EndpointTest() { start(Endpoint::kMaxSessionsPerPeer); }

    // A new endpoint that admits `perPeer` sessions from one process, and
    // asks `diag` (when given) instead of the kernel whose a socket is.
    void start(std::size_t perPeer, zizidu_server::DiagQuery diag = nullptr)
    {
        endpoint.reset();
        endpoint = std::make_unique<Endpoint>(
            [](const ConnectionHandle&, const std::string&) { return ValidationResult::Accept; },
            [this](const ConnectionHandle& connection, const std::string&) {
                std::lock_guard<std::mutex> lock(mutex);
                opened.push_back(connection);
            },
            [](const ConnectionHandle&, const std::string&) {},
            [this](const ConnectionHandle& connection, const std::string& payload) {
                if (payload == "throw runtime_error")
                    throw std::runtime_error("bad message");
                if (payload == "throw int")
                    throw 42;
                endpoint->send(connection, "echo " + std::to_string(payload.size()), Delivery::Essential);
            },
            perPeer);
        endpoint->setLog([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            logged.push_back(line);
        });
        if (diag)
            endpoint->setDiagQuery(std::move(diag));
        port = endpoint->listenOnAnyPort();
    }

    std::vector<std::string> loggedLines()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return logged;
    }

    ConnectionHandle openedConnection(std::size_t i)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return i < opened.size() ? opened[i] : ConnectionHandle();
    }
    std::size_t openedCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return opened.size();
    }

    std::mutex mutex;
    std::vector<ConnectionHandle> opened;
    std::vector<std::string> logged;
    // Declared last: goes first, while the handlers' state is intact.
    std::unique_ptr<Endpoint> endpoint;
    std::uint16_t port = 0;
};

TEST_F(EndpointTest, AHandlerThatThrowsLosesItsMessageOnly)
{
    ASSERT_NE(port, 0);
    RawWebSocketClient client(port);
    ASSERT_EQ(client.upgrade(), 101);
    ASSERT_TRUE(client.sendText("throw runtime_error"));
    ASSERT_TRUE(client.sendText("throw int"));
    ASSERT_TRUE(client.sendText("abc"));
    EXPECT_EQ(client.readText(), "echo 3");
    EXPECT_EQ(endpoint->connectionCount(), 1u);
}

// Small frames must leave at once: with Nagle's algorithm on, each waits for
// the acknowledgement of the one before, which clients delay.
TEST_F(EndpointTest, AcceptedConnectionsSendWithoutDelay)
{
    RawWebSocketClient first(port);
    ASSERT_EQ(first.upgrade(), 101);
    RawWebSocketClient second(port);
    ASSERT_EQ(second.upgrade(), 101);
    ASSERT_TRUE(eventually([&] { return endpoint->connectionCount() == 2; }));
    EXPECT_EQ(noDelayOfAcceptedSockets(port), (std::vector<bool>{true, true}));
}

// Frames from several threads to several connections, the same text to each
// in a row as the protocol sends events: each connection gets its own in call
// order, none lost or mixed up.
TEST_F(EndpointTest, FramesToEachConnectionLeaveInCallOrder)
{
    RawWebSocketClient first(port);
    ASSERT_EQ(first.upgrade(), 101);
    RawWebSocketClient second(port);
    ASSERT_EQ(second.upgrade(), 101);
    ASSERT_TRUE(eventually([&] { return openedCount() == 2; }));
    const ConnectionHandle a = openedConnection(0);
    const ConnectionHandle b = openedConnection(1);

    constexpr int kFrames = 300;
    std::thread other([&] {
        for (int i = 0; i < kFrames; ++i)
            endpoint->send(b, "b only " + std::to_string(i), Delivery::Essential);
    });
    for (int i = 0; i < kFrames; ++i) {
        const std::string text = "both " + std::to_string(i);
        endpoint->send(a, text, Delivery::Droppable);
        endpoint->send(b, text, Delivery::Droppable);
    }
    other.join();

    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(first.readText(), "both " + std::to_string(i));
    int nextBoth = 0;
    int nextOnly = 0;
    while (nextBoth < kFrames || nextOnly < kFrames) {
        const auto text = second.readText();
        ASSERT_TRUE(text);
        if (nextBoth < kFrames && *text == "both " + std::to_string(nextBoth))
            ++nextBoth;
        else
            ASSERT_EQ(*text, "b only " + std::to_string(nextOnly++));
    }
}

// Frames go straight to the socket while the library holds nothing of the
// connection's; once the socket takes only part of a burst, the rest follows
// through the library's queue. Across that hand-over and back, every frame
// arrives whole and in order.
TEST_F(EndpointTest, AClientThatFallsBehindAndCatchesUpGetsEveryFrameWholeInOrder)
{
    RawWebSocketClient client(port, 4096);
    ASSERT_EQ(client.upgrade(), 101);
    ASSERT_TRUE(eventually([&] { return openedCount() == 1; }));
    const ConnectionHandle connection = openedConnection(0);

    // The server's socket takes little, as with a far client: the kernel
    // would otherwise take megabytes before the server holds any.
    const std::vector<int> sockets = acceptedSockets(port);
    ASSERT_EQ(sockets.size(), 1u);
    const int small = 4096;
    ASSERT_EQ(setsockopt(sockets[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);

    // Frames of several kilobytes and odd sizes, so that the socket cuts
    // frames in the middle; in small bursts, each its own drain; in all
    // well under the cap, so nothing is dropped or closed.
    const auto frameText = [](int i) {
        return std::to_string(i) + ":" + std::string(5000 + (i * 7919) % 20000, char('a' + i % 26));
    };
    constexpr int kFrames = 40;
    for (int i = 0; i < kFrames; ++i) {
        endpoint->send(connection, frameText(i), Delivery::Essential);
        if (i % 5 == 4)
            std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(eventually([&] { return endpoint->heldBytes() > 0; })) << "the socket took every frame";
    for (int i = 0; i < kFrames; ++i)
        ASSERT_EQ(client.readText(), frameText(i)) << "frame " << i;

    // Caught up: later frames go straight to the socket again.
    ASSERT_TRUE(eventually([&] { return endpoint->heldBytes() == 0; }));
    for (int i = kFrames; i < kFrames + 20; ++i)
        endpoint->send(connection, frameText(i), Delivery::Essential);
    for (int i = kFrames; i < kFrames + 20; ++i)
        ASSERT_EQ(client.readText(), frameText(i)) << "frame " << i;
    EXPECT_EQ(endpoint->droppedCount(), 0u);
    EXPECT_EQ(endpoint->connectionCount(), 1u);
}

TEST_F(EndpointTest, AMessageAboveTheLimitClosesItsConnectionWith1009)
{
    RawWebSocketClient client(port);
    ASSERT_EQ(client.upgrade(), 101);
    ASSERT_TRUE(client.sendText(std::string(Endpoint::kMaxMessageSize, 'a')));
    EXPECT_EQ(client.readText(), "echo " + std::to_string(Endpoint::kMaxMessageSize));

    ASSERT_TRUE(client.sendText(std::string(Endpoint::kMaxMessageSize + 1, 'a')));
    const auto frame = client.readFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->opcode, 8);
    EXPECT_EQ(frame->closeCode(), 1009);
}

TEST_F(EndpointTest, ConnectionsAboveTheCapAreRefusedWith503)
{
    // Every client is of this process: the cap over all sessions alone.
    start(Endpoint::kMaxConnections);
    std::vector<std::unique_ptr<RawWebSocketClient>> clients;
    for (std::size_t i = 0; i < Endpoint::kMaxConnections; ++i) {
        clients.push_back(std::make_unique<RawWebSocketClient>(port));
        ASSERT_EQ(clients.back()->upgrade(), 101) << "client " << i;
    }
    EXPECT_TRUE(eventually([&] { return endpoint->connectionCount() == Endpoint::kMaxConnections; }));
    RawWebSocketClient refused(port);
    EXPECT_EQ(refused.upgrade(), 503);

    // Room again once one has gone.
    clients.front()->close();
    EXPECT_TRUE(eventually([&] { return endpoint->connectionCount() < Endpoint::kMaxConnections; }, 30s));
    RawWebSocketClient admitted(port);
    EXPECT_EQ(admitted.upgrade(), 101);
}

// The status another process's upgrade request is answered with.
int upgradeFromAnotherProcess(std::uint16_t port)
{
    const std::string command =
        "/usr/bin/python3 -c \"import socket,sys\n"
        "s = socket.create_connection(('127.0.0.1', " + std::to_string(port) + "))\n"
        "s.sendall(b'GET /vav/3?appid=com.example.other HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nUpgrade: websocket\\r\\n"
        "Connection: Upgrade\\r\\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\\r\\nSec-WebSocket-Version: 13\\r\\n\\r\\n')\n"
        "s.settimeout(30)\n"
        "sys.exit(int(s.recv(64).split()[1]) - 100)\"";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) + 100 : -1;
}

// Any local program may connect, under an application id of its choosing:
// one of them gets at most kMaxSessionsPerPeer sessions, so that it cannot
// hold them all, and other programs are still served.
TEST_F(EndpointTest, OneProcessHoldsAtMostItsShareOfTheSessions)
{
    std::vector<std::unique_ptr<RawWebSocketClient>> clients;
    for (std::size_t i = 0; i < Endpoint::kMaxSessionsPerPeer; ++i) {
        clients.push_back(std::make_unique<RawWebSocketClient>(port));
        ASSERT_EQ(clients.back()->upgrade(), 101) << "client " << i;
    }
    for (int i = 0; i < 3; ++i) {
        RawWebSocketClient refused(port);
        EXPECT_EQ(refused.upgrade(), 503);
    }
    EXPECT_EQ(upgradeFromAnotherProcess(port), 101);
    EXPECT_EQ(upgradeFromAnotherProcess(port), 101);

    // Its own share again once one of its sessions has gone.
    clients.front()->close();
    EXPECT_TRUE(eventually([&] {
        RawWebSocketClient again(port);
        return again.upgrade() == 101;
    }, 30s));
}

// Where the kernel does not answer the diag query, the socket tables are
// read (off the I/O thread), and what they give serves as the query's
// answer would: clients that upgrade all at once share the reads and are
// admitted, their process is still held to its share, another user's client
// is refused. The fallback is logged once.
TEST_F(EndpointTest, WithoutTheDiagQueryTheTablesTellTheUserAndTheProcess)
{
    start(Endpoint::kMaxSessionsPerPeer,
          [](const zizidu_server::TcpConnection&, zizidu_server::SocketOwner&) {
              return zizidu_server::DiagAnswer::Failed;
          });
    std::vector<std::unique_ptr<RawWebSocketClient>> clients;
    for (std::size_t i = 0; i < Endpoint::kMaxSessionsPerPeer; ++i)
        clients.push_back(std::make_unique<RawWebSocketClient>(port));
    std::vector<int> statuses(clients.size());
    std::vector<std::thread> upgrading;
    for (std::size_t i = 0; i < clients.size(); ++i)
        upgrading.emplace_back([&, i] { statuses[i] = clients[i]->upgrade(); });
    for (std::thread& thread : upgrading)
        thread.join();
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 101), std::ptrdiff_t(clients.size()));
    RawWebSocketClient beyondItsShare(port);
    EXPECT_EQ(beyondItsShare.upgrade(), 503);

    if (::geteuid() == 0) {
        const servertest::OtherUserAnswer other = servertest::upgradeAsUser(port, 65534);
        ASSERT_TRUE(other.connected);
        EXPECT_EQ(other.status(), 403);
        EXPECT_EQ(other.body(), Endpoint::kOtherUserText);
    }
    const std::vector<std::string> lines = loggedLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), zizidu_server::PeerLookup::kFallbackLine), 1) << lines.size();
    EXPECT_EQ(endpoint->connectionCount(), Endpoint::kMaxSessionsPerPeer);
}

TEST_F(EndpointTest, AClientThatNeverReadsLosesStreamDataThenIsClosedAndStallsNoOne)
{
    RawWebSocketClient stalled(port, 4096);
    ASSERT_EQ(stalled.upgrade(), 101);
    ASSERT_TRUE(eventually([&] { return openedCount() == 1; }));
    RawWebSocketClient reader(port);
    ASSERT_EQ(reader.upgrade(), 101);
    ASSERT_TRUE(eventually([&] { return openedCount() == 2; }));
    const ConnectionHandle slow = openedConnection(0);

    // Stream data piles up for the stalled client until the cap is reached,
    // then is skipped instead of growing the server: what the server holds
    // for it, frames being written included, never passes the cap. 64 MiB
    // at most: far more than the cap and the socket buffers together.
    const std::string chunk(16 * 1024, 'x');
    std::size_t mostHeld = 0;
    for (int i = 0; i < 4096 && endpoint->droppedCount() == 0; ++i) {
        endpoint->send(slow, chunk, Delivery::Droppable);
        mostHeld = std::max(mostHeld, endpoint->heldBytes());
        if (i % 16 == 15)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(eventually([&] { return endpoint->droppedCount() > 0; }));
    // Held at the cap while more keeps coming (the kernel may still take
    // some as its buffers grow).
    const std::uint64_t droppedFirst = endpoint->droppedCount();
    for (int i = 0; i < 4096 && endpoint->droppedCount() < droppedFirst + 64; ++i) {
        endpoint->send(slow, chunk, Delivery::Droppable);
        mostHeld = std::max(mostHeld, endpoint->heldBytes());
        if (i % 16 == 15)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(eventually([&] { return endpoint->droppedCount() >= droppedFirst + 64; }));
    mostHeld = std::max(mostHeld, endpoint->heldBytes());
    EXPECT_LE(mostHeld, Endpoint::kSendBufferCap);
    // And the cap is used, not dropped short of: topped up a chunk at a
    // time, the backlog settles within a chunk of it. (A figure read between
    // sends can miss the top while the kernel takes bytes off.)
    EXPECT_TRUE(eventually([&] {
        if (endpoint->heldBytes() > Endpoint::kSendBufferCap - chunk.size() - 64)
            return true;
        endpoint->send(slow, chunk, Delivery::Droppable);
        return false;
    })) << endpoint->heldBytes();
    EXPECT_LE(endpoint->heldBytes(), Endpoint::kSendBufferCap);

    // The other client is served meanwhile.
    ASSERT_TRUE(reader.sendText("hello"));
    EXPECT_EQ(reader.readText(), "echo 5");

    // Once what it must not miss cannot be queued either, it is closed (the
    // close completes when its handshake times out, as it never reads).
    for (int i = 0; i < 4096; ++i) {
        endpoint->send(slow, chunk, Delivery::Essential);
        if (i % 16 == 15)
            std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(eventually([&] { return endpoint->connectionCount() == 1; }, 30s));
    ASSERT_TRUE(reader.sendText("still there"));
    EXPECT_EQ(reader.readText(), "echo 11");
}

TEST_F(EndpointTest, ShutdownDoesNotWaitForAClientThatNeverAnswers)
{
    RawWebSocketClient stalled(port, 4096);
    ASSERT_EQ(stalled.upgrade(), 101);
    RawWebSocketClient polite(port);
    ASSERT_EQ(polite.upgrade(), 101);
    RawWebSocketClient silent(port); // never upgrades
    ASSERT_TRUE(eventually([&] { return endpoint->connectionCount() == 2; }));

    endpoint.reset();
    const auto frame = polite.readFrame();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->closeCode(), 1001);
    EXPECT_TRUE(polite.waitForEnd());
    EXPECT_TRUE(stalled.waitForEnd());
}

// A dongle's reader hands on the events of one read as a batch: the frames
// sent during it leave when it ends, in order, after one wake of the
// endpoint's thread. A batch that ends after the endpoint has gone wakes
// nothing.
TEST_F(EndpointTest, FramesSentDuringABatchLeaveWhenItEnds)
{
    RawWebSocketClient client(port);
    ASSERT_EQ(client.upgrade(), 101);
    ASSERT_TRUE(eventually([&] { return openedCount() == 1; }));
    const ConnectionHandle connection = openedConnection(0);
    {
        WakeBatch batch;
        for (int i = 0; i < 3; ++i) {
            endpoint->send(connection, "frame " + std::to_string(i), Delivery::Droppable);
            EXPECT_FALSE(client.readFrame(50ms)) << "frame " << i << " left before the batch ended";
        }
    }
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(client.readText(), "frame " + std::to_string(i));

    {
        WakeBatch batch;
        endpoint->send(connection, "owed a wake", Delivery::Essential);
        endpoint.reset();
    }
    std::optional<RawWebSocketClient::Frame> frame;
    do
        frame = client.readFrame();
    while (frame && frame->opcode != 8);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->closeCode(), 1001);
}

TEST(EndpointListenTest, APortInUseIsReportedAsFailure)
{
    const auto noHandlers = [] {
        return std::make_unique<Endpoint>(
            [](const ConnectionHandle&, const std::string&) { return ValidationResult::Accept; },
            [](const ConnectionHandle&, const std::string&) {}, [](const ConnectionHandle&, const std::string&) {},
            [](const ConnectionHandle&, const std::string&) {});
    };
    auto first = noHandlers();
    const std::uint16_t port = first->listenOnAnyPort();
    ASSERT_NE(port, 0);
    auto second = noHandlers();
    EXPECT_EQ(second->listen(port), Endpoint::ListenResult::PortInUse);
    EXPECT_EQ(second->connectionCount(), 0u);

    // Address reuse: a restart need not wait out the TIME_WAIT of the
    // connections the server closed.
    {
        RawWebSocketClient client(port);
        ASSERT_EQ(client.upgrade(), 101);
        ASSERT_TRUE(eventually([&] { return first->connectionCount() == 1; }));
        first.reset();
        const auto frame = client.readFrame();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->closeCode(), 1001);
        EXPECT_TRUE(client.waitForEnd());
    }
    auto restarted = noHandlers();
    EXPECT_EQ(restarted->listen(port), Endpoint::ListenResult::Listening);
}

} // namespace
