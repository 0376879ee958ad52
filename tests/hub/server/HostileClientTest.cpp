// The SDK server against local clients that mean it harm, over real sockets:
// each case reads a memory figure (the server's own count of bytes held for
// clients, or the process's resident size) and checks that a client which
// reads what it is sent keeps getting every event meanwhile.

#include "hub/Event.h"
#include "hub/server/ServerObject.h"
#include "tests/hub/server/FakeHubCommands.h"
#include "tests/hub/server/RawWebSocketClient.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using servertest::RawWebSocketClient;
using vavtest::eventually;
using zizidu::Event;
using zizidu_server::Endpoint;
using zizidu_server::ServerObject;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Sanitizers keep freed memory back and shadow the rest: resident size says
// nothing about what the server holds there.
constexpr bool kResidentSizeMeaningful = false;
#else
constexpr bool kResidentSizeMeaningful = true;
#endif

std::size_t residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

// CPU seconds of this process's threads named `name`.
double threadCpuSeconds(const std::string& name)
{
    double seconds = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        std::string comm;
        std::getline(std::ifstream(dir + "/comm"), comm);
        if (comm != name)
            continue;
        std::string stat;
        std::getline(std::ifstream(dir + "/stat"), stat);
        // Fields after the name in parentheses; utime and stime are the
        // 14th and 15th of the line.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        unsigned long long utime = 0;
        unsigned long long stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14)
                utime = std::stoull(field);
            if (i == 15)
                stime = std::stoull(field);
        }
        seconds += double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }
    closedir(tasks);
    return seconds;
}

std::size_t openDescriptors()
{
    std::size_t count = 0;
    DIR* fds = opendir("/proc/self/fd");
    while (fds && readdir(fds))
        ++count;
    if (fds)
        closedir(fds);
    return count;
}

int connectedSocket(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void report(const std::string& what, double mebibytes)
{
    std::cout << "  [figure] " << what << ": " << mebibytes << " MiB\n";
}

constexpr double kMiB = 1024.0 * 1024.0;

// A server on fake armband commands with one armband, paired, and one client
// that reads everything it is sent.
class HostileClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zizidu_server::HubCommands hub = servertest::fakeHubCommands();
        hub.requestBatteryLevel = [this](zizidu_vav_t) { ++batteryRequests; };
        server = std::make_unique<ServerObject>(std::move(hub));
        server->protocol().broadcastEvent(Event::paired(1, kVav, vav::FirmwareVersion{1, 5, 111, 7}));
        port = server->listenOnAnyPort();
        reader = std::make_unique<RawWebSocketClient>(port);
        ASSERT_EQ(reader->upgrade(), 101);
        ASSERT_TRUE(reader->readText()); // the replayed "paired"
    }

    // Sends `count` poses; the reader must get each of them, in order.
    // Poses are essential: a client too far behind to take one is closed.
    // Among clients left full on purpose, `droppable` sends orientation
    // data instead, which they may lose and keep their connection.
    void expectReaderServed(int count = 20, bool droppable = false)
    {
        const std::uint64_t first = nextTimestamp;
        for (int i = 0; i < count; ++i)
            server->protocol().broadcastEvent(
                droppable ? Event::orientation(nextTimestamp++, kVav, zizidu::gatt::ImuValue{})
                          : Event::pose(nextTimestamp++, kVav, i % 2 ? vav::Pose::Fist : vav::Pose::Rest));
        for (int i = 0; i < count; ++i) {
            const auto text = reader->readText();
            ASSERT_TRUE(text) << "the reader missed event " << i;
            EXPECT_NE(text->find("\"timestamp\":\"" + std::to_string(first + std::uint64_t(i)) + "\""),
                      std::string::npos)
                << *text;
        }
    }

    const zizidu_vav_t kVav = reinterpret_cast<zizidu_vav_t>(std::uintptr_t{0x100});
    std::atomic<int> batteryRequests{0};
    std::unique_ptr<ServerObject> server;
    std::uint16_t port = 0;
    std::unique_ptr<RawWebSocketClient> reader;
    std::uint64_t nextTimestamp = 1000;
};

// The draft protocols the library still speaks read a message without any
// size limit; only version 13 is admitted, and the rest never get to send one.
TEST_F(HostileClientTest, OnlyProtocolVersion13IsAdmitted)
{
    const std::string head = "GET /vav/3 HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
    const std::string key = "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    constexpr int kAnyRefusal = -1;
    const struct {
        const char* label;
        std::string request;
        int status;
    } cases[] = {
        {"draft 76", head + "Sec-WebSocket-Key1: 4 @1  46546xW%0l 1 5\r\nSec-WebSocket-Key2: 12998 5 Y3 1  .P00\r\n\r\n^n:ds[4U",
         400},
        // Without the draft's key bytes the library refuses it before any
        // validation, with a status of its own.
        {"draft 75", head + "Origin: http://127.0.0.1\r\n\r\n", kAnyRefusal},
        {"version 8", head + key + "Sec-WebSocket-Version: 8\r\n\r\n", 400},
        {"version 7", head + key + "Sec-WebSocket-Version: 7\r\n\r\n", 400},
        {"version 13", head + key + "Sec-WebSocket-Version: 13\r\n\r\n", 101},
    };
    for (const auto& c : cases) {
        RawWebSocketClient client(port);
        const int status = client.upgradeWith(c.request);
        if (c.status == kAnyRefusal)
            EXPECT_GE(status, 400) << c.label;
        else
            EXPECT_EQ(status, c.status) << c.label;
    }

    // A draft client that goes on with an endless message is not read.
    const std::size_t before = residentBytes();
    RawWebSocketClient draft(port);
    ASSERT_EQ(draft.upgradeWith(cases[0].request), 400);
    std::string chunk(64 * 1024, 'a');
    chunk[0] = '\0';
    for (int i = 0; i < 1024 && draft.sendRaw(chunk); ++i) {
        chunk[0] = 'a';
    }
    EXPECT_TRUE(draft.waitForEnd());
    const double grown = (double(residentBytes()) - double(before)) / kMiB;
    report("growth after a draft client sent up to 64 MiB", grown);
    if (kResidentSizeMeaningful) {
        EXPECT_LT(grown, 16.0);
    }
    expectReaderServed();
    EXPECT_EQ(server->endpoint().connectionCount(), 1u);
}

// Pongs count against the backlog cap: a client that pings and never reads
// gets no pong past the cap, and is closed when it stays over it.
TEST_F(HostileClientTest, APingFloodIsHeldToTheCapAndClosed)
{
    const std::size_t before = residentBytes();
    RawWebSocketClient flooder(port, 4096);
    ASSERT_EQ(flooder.upgrade(), 101);
    ASSERT_TRUE(flooder.readText());
    const std::string payload(125, 'p');
    std::size_t mostHeld = 0;
    int sent = 0;
    for (; sent < 300000 && flooder.sendFrame(9, payload); ++sent) {
        if (sent % 1000 == 0)
            mostHeld = std::max(mostHeld, server->endpoint().heldBytes());
        if (sent % 50000 == 0)
            expectReaderServed(5);
    }
    mostHeld = std::max(mostHeld, server->endpoint().heldBytes());
    const double grown = (double(residentBytes()) - double(before)) / kMiB;
    report("held for clients during a flood of " + std::to_string(sent) + " pings", double(mostHeld) / kMiB);
    report("resident growth during the flood", grown);
    EXPECT_LE(mostHeld, Endpoint::kSendBufferCap + 4096);
    if (kResidentSizeMeaningful) {
        EXPECT_LT(grown, 32.0);
    }
    EXPECT_TRUE(eventually([&] { return server->endpoint().connectionCount() == 1; }, 30s));
    expectReaderServed();
}

// Clients that ask for EMG and stop reading, fed in unpaced bursts: each holds
// the cap and no more (frames being written included), the rest is dropped.
TEST_F(HostileClientTest, StalledClientsHoldTheCapEachAndNoMore)
{
    constexpr int kStalled = 8;
    std::vector<std::unique_ptr<RawWebSocketClient>> stalled;
    for (int i = 0; i < kStalled; ++i) {
        stalled.push_back(std::make_unique<RawWebSocketClient>(port, 4096));
        ASSERT_EQ(stalled.back()->upgrade(), 101);
        ASSERT_TRUE(stalled.back()->readText());
        ASSERT_TRUE(stalled.back()->sendText(R"(["command",{"command":"set_stream_emg","vav":0,"type":"enabled"}])"));
        ASSERT_TRUE(stalled.back()->readText()); // acknowledged; never reads again
    }
    // Bursts until one is dropped whole for every stalled client: by then
    // the kernel's socket buffers (which grow to a few MiB) are full too.
    constexpr int kBurst = 1000;
    std::size_t mostHeld = 0;
    for (int burst = 0; burst < 400; ++burst) {
        const std::uint64_t droppedBefore = server->endpoint().droppedCount();
        for (int i = 0; i < kBurst; ++i)
            server->protocol().broadcastEvent(Event::emg(nextTimestamp++, kVav, {1, 2, 3, 4, 5, 6, 7, 8}));
        expectReaderServed(2, true);
        mostHeld = std::max(mostHeld, server->endpoint().heldBytes());
        if (server->endpoint().droppedCount() - droppedBefore == std::uint64_t(kStalled) * kBurst)
            break;
    }
    report("held for " + std::to_string(kStalled) + " stalled clients", double(mostHeld) / kMiB);
    EXPECT_GT(server->endpoint().droppedCount(), 0u);
    // Never past the cap (the reader's own backlog is small); and not far
    // below it either, though the kernel may take more as its buffers grow
    // between the drops and the reading of the figure.
    EXPECT_LE(mostHeld, kStalled * Endpoint::kSendBufferCap + 4096);
    EXPECT_GE(mostHeld, kStalled * Endpoint::kSendBufferCap * 3 / 4);
    EXPECT_EQ(server->endpoint().connectionCount(), std::size_t(kStalled) + 1);
}

// Thousands of sockets that never send a byte: the server holds the
// connection cap's worth at most, closes those after the upgrade timeout, and
// admits a real client again while they are all still open.
TEST_F(HostileClientTest, IdleSocketsNeitherGrowTheServerNorLockItForGood)
{
    constexpr std::size_t kIdle = 3000;
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 2 * kIdle + 512) {
        rlimit raised = files;
        raised.rlim_cur = std::min<rlim_t>(files.rlim_max, 2 * kIdle + 512);
        setrlimit(RLIMIT_NOFILE, &raised);
    }
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < 2 * kIdle + 512)
        GTEST_SKIP() << "descriptor limit too low for " << kIdle << " sockets at both ends";

    const std::size_t before = residentBytes();
    std::vector<int> idle;
    for (std::size_t i = 0; i < kIdle; ++i) {
        const int fd = connectedSocket(port);
        ASSERT_GE(fd, 0) << "socket " << i;
        idle.push_back(fd);
    }
    expectReaderServed();
    const double grown = (double(residentBytes()) - double(before)) / kMiB;
    report("resident growth with " + std::to_string(kIdle) + " idle sockets", grown);
    if (kResidentSizeMeaningful) {
        EXPECT_LT(grown, 32.0);
    }
    EXPECT_EQ(server->endpoint().connectionCount(), 1u);

    EXPECT_TRUE(eventually(
        [&] {
            RawWebSocketClient late(port);
            return late.upgrade() == 101;
        },
        30s));
    expectReaderServed();
    for (const int fd : idle)
        ::close(fd);
}

// Out of descriptors, the accept loop pauses instead of spinning, and the
// clients already admitted are served all along.
TEST_F(HostileClientTest, AtTheDescriptorLimitAcceptingPausesAndClientsAreServed)
{
    constexpr int kWaiting = 16;
    std::vector<int> sockets;
    for (int i = 0; i < kWaiting; ++i)
        sockets.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    rlimit original{};
    getrlimit(RLIMIT_NOFILE, &original);
    rlimit lowered = original;
    // Not one descriptor to spare: the listing counts ".", ".." and itself.
    lowered.rlim_cur = openDescriptors() - 3;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const int fd : sockets)
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);

    const std::size_t residentBefore = residentBytes();
    const double cpuBefore = threadCpuSeconds("vav-sdk-io");
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 2s)
        expectReaderServed(5);
    const double cpu = threadCpuSeconds("vav-sdk-io") - cpuBefore;
    setrlimit(RLIMIT_NOFILE, &original);
    std::cout << "  [figure] I/O thread CPU over 2 s at the descriptor limit: " << cpu << " s\n";
    report("resident growth over those 2 s", (double(residentBytes()) - double(residentBefore)) / kMiB);
    EXPECT_LT(cpu, 0.5);

    // With descriptors to spare again, it accepts again.
    RawWebSocketClient late(port);
    EXPECT_EQ(late.upgrade(), 101);
    for (const int fd : sockets)
        ::close(fd);
    expectReaderServed();
}

// Every rssi and battery answer goes to every client: one client's flood of
// requests must not become a flood of answers for the others.
TEST_F(HostileClientTest, ARequestFloodReachesTheArmbandAFewTimesOnly)
{
    RawWebSocketClient flooder(port);
    ASSERT_EQ(flooder.upgrade(), 101);
    ASSERT_TRUE(flooder.readText());
    const std::string request = R"(["command",{"command":"request_battery_level","vav":0}])";
    for (int i = 0; i < 5000; ++i)
        ASSERT_TRUE(flooder.sendText(request));
    // The last request is in once an acknowledged command sent after it is.
    ASSERT_TRUE(flooder.sendText(R"(["command",{"command":"set_locking_policy","type":"none"}])"));
    ASSERT_TRUE(flooder.readText());
    EXPECT_EQ(batteryRequests.load(), int(zizidu_server::SdkProtocol::kMaxRequestsInFlight));
    report("held for clients after 5000 requests", double(server->endpoint().heldBytes()) / kMiB);
    expectReaderServed();

    // An answer makes room for one more.
    server->protocol().broadcastEvent(Event::batteryLevel(nextTimestamp++, kVav, 80));
    ASSERT_TRUE(reader->readText());
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(flooder.sendText(request));
    ASSERT_TRUE(flooder.sendText(R"(["command",{"command":"set_locking_policy","type":"none"}])"));
    while (const auto text = flooder.readText()) {
        if (text->find("acknowledgement") != std::string::npos)
            break;
    }
    EXPECT_EQ(batteryRequests.load(), int(zizidu_server::SdkProtocol::kMaxRequestsInFlight) + 1);
}

} // namespace
