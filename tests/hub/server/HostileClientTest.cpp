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
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdint>
#include <fstream>
#include <future>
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

#if defined(VAV_ASAN) || defined(VAV_TSAN)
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

// How much the threads of this process with a given name have been busy
// (running or ready to run) and how often they went to sleep. A loop that
// spins never sleeps, so its busy time per sleep is its whole run, however
// slow or crowded the machine; a thread that serves and waits is busy for a
// moment per wake-up. The threads' files are opened at construction, so that
// samples can be read with no descriptor to spare.
class ThreadWatch {
public:
    struct Sample {
        double busySeconds = 0;
        unsigned long long sleeps = 0;
    };

    explicit ThreadWatch(const std::string& name)
    {
        DIR* tasks = opendir("/proc/self/task");
        while (const dirent* entry = tasks ? readdir(tasks) : nullptr) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string dir = std::string("/proc/self/task/") + entry->d_name;
            std::string comm;
            std::getline(std::ifstream(dir + "/comm"), comm);
            if (comm == name)
                files_.push_back({::open((dir + "/schedstat").c_str(), O_RDONLY | O_CLOEXEC),
                                  ::open((dir + "/status").c_str(), O_RDONLY | O_CLOEXEC)});
        }
        if (tasks)
            closedir(tasks);
    }
    ~ThreadWatch()
    {
        for (const auto& [schedstat, status] : files_) {
            ::close(schedstat);
            ::close(status);
        }
    }
    ThreadWatch(const ThreadWatch&) = delete;
    ThreadWatch& operator=(const ThreadWatch&) = delete;

    bool found() const
    {
        for (const auto& [schedstat, status] : files_) {
            if (schedstat < 0 || status < 0)
                return false;
        }
        return !files_.empty();
    }
    // A thread that has run shows time on a CPU, unless this kernel keeps no
    // such figure: then nothing can be measured.
    bool measurable() const { return found() && sample().busySeconds > 0; }

    Sample sample() const
    {
        Sample total;
        for (const auto& [schedstat, status] : files_) {
            // Nanoseconds on a CPU, then waiting for one.
            std::istringstream times(reread(schedstat));
            unsigned long long running = 0;
            unsigned long long waiting = 0;
            times >> running >> waiting;
            total.busySeconds += double(running + waiting) / 1e9;
            const std::string fields = reread(status);
            const std::string key = "\nvoluntary_ctxt_switches:";
            const auto at = fields.find(key);
            if (at != std::string::npos)
                total.sleeps += std::stoull(fields.substr(at + key.size()));
        }
        return total;
    }

    // Busy seconds per wake-up from `before` to now.
    double busyPerWakeUp(const Sample& before) const
    {
        const Sample now = sample();
        return (now.busySeconds - before.busySeconds) / double(std::max(1ull, now.sleeps - before.sleeps));
    }

private:
    static std::string reread(int fd)
    {
        char buffer[4096];
        const ssize_t size = ::pread(fd, buffer, sizeof buffer, 0);
        return size > 0 ? std::string(buffer, std::size_t(size)) : std::string();
    }

    std::vector<std::pair<int, int>> files_;
};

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
        hub.requestBatteryLevel = [this](zizidu_vav_t) {
            ++batteryRequests;
            if (answerAtOnce) {
                std::lock_guard<std::mutex> lock(answersMutex);
                ++answersDue;
                answersChanged.notify_one();
            }
        };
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

    // From now on, the armband answers each battery request as soon as it
    // is made, as the mock host does, until the fixture ends.
    void answerBatteryRequestsAtOnce()
    {
        answerAtOnce = true;
        answerer = std::thread([this] {
            std::unique_lock<std::mutex> lock(answersMutex);
            for (;;) {
                answersChanged.wait(lock, [this] { return answersDue > 0 || stopAnswering; });
                if (stopAnswering)
                    return;
                --answersDue;
                lock.unlock();
                server->protocol().broadcastEvent(Event::batteryLevel(1, kVav, 80));
                lock.lock();
            }
        });
    }

    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> lock(answersMutex);
            stopAnswering = true;
            answersChanged.notify_one();
        }
        if (answerer.joinable())
            answerer.join();
    }

    const zizidu_vav_t kVav = reinterpret_cast<zizidu_vav_t>(std::uintptr_t{0x100});
    std::atomic<int> batteryRequests{0};
    std::atomic<bool> answerAtOnce{false};
    std::mutex answersMutex;
    std::condition_variable answersChanged;
    int answersDue = 0;
    bool stopAnswering = false;
    std::thread answerer;
    std::unique_ptr<ServerObject> server;
    std::uint16_t port = 0;
    std::unique_ptr<RawWebSocketClient> reader;
    std::uint64_t nextTimestamp = 1000;
};

// Only the programs of the user running the server are served: another
// user's client (a child that takes an unprivileged user first) is answered
// 403 before any session and sent nothing else, while this user's client
// beside it streams on. The log names the user, not the port.
TEST_F(HostileClientTest, AnotherUsersClientIsRefusedAndSentNoEvent)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can act as another user";
    std::mutex linesMutex;
    std::vector<std::string> lines;
    server->endpoint().setLog([&](const std::string& line) {
        std::lock_guard<std::mutex> lock(linesMutex);
        lines.push_back(line);
    });
    auto other = std::async(std::launch::async, [this] {
        return servertest::upgradeAsUser(port, 65534, "/vav/3?appid=com.example.other");
    });
    expectReaderServed();
    const servertest::OtherUserAnswer answer = other.get();
    ASSERT_TRUE(answer.connected);
    EXPECT_EQ(answer.status(), 403);
    EXPECT_EQ(answer.body(), Endpoint::kOtherUserText);
    EXPECT_TRUE(answer.ended);
    EXPECT_EQ(answer.afterBody(), "");
    EXPECT_EQ(answer.bytes.find("paired"), std::string::npos);
    EXPECT_EQ(server->endpoint().connectionCount(), 1u);
    expectReaderServed();
    server->endpoint().setLog(nullptr);
    EXPECT_EQ(lines, std::vector<std::string>{"SDK server: refused a client of uid 65534: "
                                              + std::string(Endpoint::kOtherUserText)});
}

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

// More sockets that never send a byte than the server holds in their
// handshake: it grows by little, a real client is upgraded at once while they
// are all still open, and the silent ones are closed once their upgrade time
// is up (or, the oldest, to make room).
TEST_F(HostileClientTest, IdleSocketsNeitherGrowTheServerNorKeepClientsOut)
{
    constexpr std::size_t kIdle = Endpoint::kMaxHandshakes + 1000;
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
    EXPECT_EQ(server->endpoint().connectionCount(), 1u);

    // Accepted after every silent one, so they are all held by now.
    RawWebSocketClient late(port);
    EXPECT_EQ(late.upgrade(), 101);
    EXPECT_TRUE(eventually([&] { return server->endpoint().connectionCount() == 2; }, 20s));
    const double grown = (double(residentBytes()) - double(before)) / kMiB;
    report("resident growth with " + std::to_string(kIdle) + " idle sockets", grown);
    if (kResidentSizeMeaningful) {
        EXPECT_LT(grown, 32.0);
    }
    expectReaderServed();

    // Every silent socket is closed within twice the upgrade time-out.
    const auto closedBy =
        std::chrono::steady_clock::now() + 2 * std::chrono::milliseconds(Endpoint::kHandshakeTimeoutMs);
    const auto endsInTime = [&](int fd) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                closedBy - std::chrono::steady_clock::now());
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, int(std::max<std::int64_t>(0, left.count()))) != 1)
                return false;
            char bytes[256];
            if (::recv(fd, bytes, sizeof bytes, 0) <= 0)
                return true;
        }
    };
    EXPECT_EQ(std::count_if(idle.begin(), idle.end(), [&](int fd) { return !endsInTime(fd); }), 0);
    for (const int fd : idle)
        ::close(fd);
    expectReaderServed();
}

// Out of descriptors, the accept loop pauses instead of spinning, and the
// clients already admitted are served all along.
TEST_F(HostileClientTest, AtTheDescriptorLimitAcceptingPausesAndClientsAreServed)
{
    constexpr int kWaiting = 16;
    const ThreadWatch ioThread("vav-sdk-io");
    ASSERT_TRUE(ioThread.found());
    if (!ioThread.measurable())
        GTEST_SKIP() << "this kernel keeps no time on a CPU per thread";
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
    const ThreadWatch::Sample before = ioThread.sample();
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < 2s)
        expectReaderServed(5);
    const double busy = ioThread.busyPerWakeUp(before);
    setrlimit(RLIMIT_NOFILE, &original);
    std::cout << "  [figure] I/O thread busy per wake-up over 2 s at the descriptor limit: " << busy * 1e3
              << " ms\n";
    report("resident growth over those 2 s", (double(residentBytes()) - double(residentBefore)) / kMiB);
    // Serving takes well under a millisecond a wake-up; a spin, the 2 s.
    EXPECT_LT(busy, 0.1);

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

// With an armband that answers at once, the in-flight bound lets a flood
// through as fast as it comes; the rate bound holds it, so a client that
// reads normally is neither flooded with answers nor closed for lagging.
TEST_F(HostileClientTest, AFloodOfRequestsAnsweredAtOnceLeavesOtherClientsAlone)
{
    answerBatteryRequestsAtOnce();
    std::atomic<bool> readerEnded{false};
    std::atomic<int> answersRead{0};
    std::atomic<std::uint64_t> lastPose{0};
    std::thread reading([&] {
        while (!readerEnded) {
            const auto frame = reader->readFrame(30s);
            if (!frame || frame->opcode == 8) {
                readerEnded = true;
            } else if (frame->payload.find("battery_level") != std::string::npos) {
                ++answersRead;
            } else if (frame->payload.find("\"pose\"") != std::string::npos) {
                const auto at = frame->payload.find("\"timestamp\":\"") + 13;
                lastPose = std::stoull(frame->payload.substr(at));
                if (lastPose == ~std::uint64_t{0} - 1)
                    return;
            }
        }
    });

    RawWebSocketClient flooder(port);
    ASSERT_EQ(flooder.upgrade(), 101);
    const auto start = std::chrono::steady_clock::now();
    const std::string request = R"(["command",{"command":"request_battery_level","vav":0}])";
    std::string burst;
    for (int i = 0; i < 1000; ++i)
        burst += RawWebSocketClient::maskedFrame(1, request);
    // Sanitized servers read a tenth of it in the time.
    for (int i = 0; i < (kResidentSizeMeaningful ? 200 : 20); ++i) {
        if (!flooder.sendRaw(burst))
            break;
    }
    // Every request is in once an acknowledged command sent after them is.
    ASSERT_TRUE(flooder.sendText(R"(["command",{"command":"set_locking_policy","type":"none"}])"));
    while (const auto frame = flooder.readFrame()) {
        if (frame->opcode == 8 || frame->payload.find("acknowledgement") != std::string::npos)
            break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(answersMutex);
        return answersDue == 0;
    }, 20s));

    // The last event reaches the reader, after every answer.
    server->protocol().broadcastEvent(Event::pose(~std::uint64_t{0} - 1, kVav, vav::Pose::Fist));
    reading.join();
    EXPECT_FALSE(readerEnded) << "the reader was closed";
    // A trickle: a few dozen answers at once, a few dozen a second after.
    const int bound = int(32 + 32 * seconds);
    std::cout << "  [figure] battery answers after the flood of requests, " << seconds << " s: " << answersRead
              << "\n";
    EXPECT_LE(answersRead.load(), bound);
    EXPECT_LE(batteryRequests.load(), bound);
}

} // namespace
