// The simulated dongle seen from a raw client on its pty: the frames it
// sends are compared byte for byte with layouts spelled out here, so the
// simulator's encoder cannot drift from the wire format the transport reads.

#include "bridge/OrientationMath.h"
#include "tests/support/Eventually.h"
#include "tests/tools/support/SimulatedDongle.h"

#include <gtest/gtest.h>

#include <QQuaternion>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using vavtest::SimulatedDongle;
using namespace std::chrono_literals;

constexpr auto kWait = 5s;

std::string hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A host that speaks BGAPI by hand: writes literal packets, cuts what comes
// back into frames by their header.
class RawPort {
public:
    explicit RawPort(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC))
    {
        if (fd_ < 0)
            throw std::runtime_error("cannot open " + path);
    }
    ~RawPort() { ::close(fd_); }
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;

    void write(const Bytes& packet)
    {
        ASSERT_EQ(::write(fd_, packet.data(), packet.size()), ssize_t(packet.size()));
    }

    // The next frame whose header matches (event bit, class, id), skipping
    // others; nothing when none arrives in time or the line is gone.
    std::optional<Bytes> frame(bool event, std::uint8_t messageClass, std::uint8_t messageId,
                               std::chrono::milliseconds timeout = kWait)
    {
        return frameWhere(
            [=](const Bytes& f) {
                return ((f[0] & 0x80) != 0) == event && f[2] == messageClass && f[3] == messageId;
            },
            timeout);
    }

    template<typename Predicate>
    std::optional<Bytes> frameWhere(Predicate wanted, std::chrono::milliseconds timeout = kWait)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            while (auto next = takeFrame()) {
                if (wanted(*next))
                    return next;
            }
            if (!fill(deadline))
                return std::nullopt;
        }
    }

    std::optional<Bytes> anyFrame(std::chrono::milliseconds timeout = kWait)
    {
        return frameWhere([](const Bytes&) { return true; }, timeout);
    }

    // True once reading reports the far end closed (end of file or EIO).
    bool waitForHangUp()
    {
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (fill(deadline)) {
        }
        return gone_;
    }

private:
    std::optional<Bytes> takeFrame()
    {
        if (buffer_.size() < 4)
            return std::nullopt;
        const std::size_t size = 4 + ((std::size_t(buffer_[0] & 7) << 8) | buffer_[1]);
        if (buffer_.size() < size)
            return std::nullopt;
        Bytes frame(buffer_.begin(), buffer_.begin() + long(size));
        buffer_.erase(buffer_.begin(), buffer_.begin() + long(size));
        return frame;
    }

    bool fill(std::chrono::steady_clock::time_point deadline)
    {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || gone_)
                return false;
            pollfd p {fd_, POLLIN, 0};
            if (::poll(&p, 1, int(left.count())) <= 0)
                continue;
            std::uint8_t chunk[4096];
            const ssize_t count = ::read(fd_, chunk, sizeof chunk);
            if (count > 0) {
                buffer_.insert(buffer_.end(), chunk, chunk + count);
                return true;
            }
            if (count == 0 || (errno != EAGAIN && errno != EINTR)) {
                gone_ = true;
                return false;
            }
        }
    }

    int fd_;
    Bytes buffer_;
    bool gone_ = false;
};

// Armband 0's address as the dongle's 6-byte field (most significant first)
// for the address 0x00C0FFEE0001, and armbands 1 and 2 after it.
const Bytes kArmband0 = {0x00, 0xc0, 0xff, 0xee, 0x00, 0x01};
const Bytes kArmband1 = {0x00, 0xc0, 0xff, 0xee, 0x00, 0x02};
const Bytes kArmband2 = {0x00, 0xc0, 0xff, 0xee, 0x00, 0x03};

const Bytes kHello = {0x00, 0x00, 0x00, 0x01};
const Bytes kGetInfo = {0x00, 0x00, 0x00, 0x08};
const Bytes kGetConnections = {0x00, 0x00, 0x00, 0x06};
const Bytes kDiscover = {0x00, 0x01, 0x06, 0x02, 0x01};
const Bytes kEndProcedure = {0x00, 0x00, 0x06, 0x04};
// connect_selective with interval 6/6, timeout 64, latency 0
const Bytes kConnectSelective = {0x00, 0x08, 0x06, 0x05, 0x06, 0x00, 0x06, 0x00, 0x40, 0x00, 0x00, 0x00};

Bytes whitelistAppend(const Bytes& address)
{
    return concat(concat({0x00, 0x07, 0x00, 0x0a}, address), {0x00});
}

Bytes connectDirect(const Bytes& address)
{
    return concat(concat({0x00, 0x0f, 0x06, 0x03}, address), {0x00, 0x06, 0x00, 0x06, 0x00, 0x40, 0x00, 0x00, 0x00});
}

// The connection status of a fresh link on `slot` with the parameters above.
Bytes connectedStatus(std::uint8_t slot, const Bytes& address, std::uint8_t flags = 0x05)
{
    return concat(concat({0x80, 0x10, 0x03, 0x00, slot, flags}, address),
                  {0x00, 0x06, 0x00, 0x40, 0x00, 0x00, 0x00, 0xff});
}

// attribute_write on connection 0; the value gets its length byte.
Bytes attributeWrite(std::uint16_t handle, const Bytes& value)
{
    return concat({0x00, std::uint8_t(4 + value.size()), 0x04, 0x05, 0x00, std::uint8_t(handle), std::uint8_t(handle >> 8),
                   std::uint8_t(value.size())},
                  value);
}

Bytes readByHandle(std::uint16_t handle)
{
    return {0x00, 0x03, 0x04, 0x04, 0x00, std::uint8_t(handle), std::uint8_t(handle >> 8)};
}

Bytes completed(std::uint16_t handle, std::uint16_t result = 0)
{
    return {0x80, 0x05, 0x04, 0x01, 0x00, std::uint8_t(result), std::uint8_t(result >> 8), std::uint8_t(handle),
            std::uint8_t(handle >> 8)};
}

const Bytes kWriteAccepted = {0x00, 0x03, 0x04, 0x05, 0x00, 0x00, 0x00};
const Bytes kReadAccepted = {0x00, 0x03, 0x04, 0x04, 0x00, 0x00, 0x00};

// Sends each request and checks the frames that answer it, in order.
struct Exchange {
    Bytes request;
    std::vector<Bytes> replies;
};

void expectExchanges(RawPort& port, const std::vector<Exchange>& exchanges)
{
    for (const Exchange& exchange : exchanges) {
        SCOPED_TRACE("request " + hex(exchange.request));
        port.write(exchange.request);
        for (const Bytes& expected : exchange.replies) {
            const auto actual = port.anyFrame();
            ASSERT_TRUE(actual.has_value()) << "missing " << hex(expected);
            EXPECT_EQ(hex(*actual), hex(expected));
        }
    }
}

// Connects armband 0 on slot 0 by a direct connect.
void connectArmband0(RawPort& port)
{
    expectExchanges(port, {{connectDirect(kArmband0), {{0x00, 0x03, 0x06, 0x03, 0x00, 0x00, 0x00},
                                                       connectedStatus(0, kArmband0)}}});
}

// Writes an attribute and waits for its procedure_completed, passing over
// notifications of streams that are already running.
void writeAttribute(RawPort& port, std::uint16_t handle, const Bytes& value)
{
    port.write(attributeWrite(handle, value));
    const auto done = port.frame(true, 4, 1);
    ASSERT_TRUE(done);
    EXPECT_EQ(hex(*done), hex(completed(handle)));
}

// Subscribes to a stream and sets the modes with a set-mode frame.
void subscribe(RawPort& port, std::uint16_t configHandle, std::uint8_t value, const Bytes& setMode)
{
    writeAttribute(port, configHandle, {value, 0x00});
    writeAttribute(port, 0x19, setMode);
}

std::uint16_t u16At(const Bytes& frame, std::size_t offset)
{
    return std::uint16_t(frame[offset] | (frame[offset + 1] << 8));
}

TEST(DongleSimWire, HandshakeCommandsGetTheirResponsesAndStatusEvents)
{
    SimulatedDongle sim({"--slots", "2", "--firmware", "1.2.1"});
    RawPort port(sim.port());
    const Bytes freeSlotStatus = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x40, 0x00, 0x00, 0x00, 0xff};
    expectExchanges(
        port,
        {
            {kHello, {{0x00, 0x00, 0x00, 0x01}}},
            // major 1, minor 2, patch 1, build, link-layer version, protocol, hardware
            {kGetInfo, {{0x00, 0x0c, 0x00, 0x08, 0x01, 0x00, 0x02, 0x00, 0x01, 0x00, 0x01, 0x00, 0x03, 0x00, 0x01, 0x01}}},
            // no procedure is running: the wrong-state code 0x0181
            {kEndProcedure, {{0x00, 0x02, 0x06, 0x04, 0x81, 0x01}}},
            {kGetConnections,
             {{0x00, 0x01, 0x00, 0x06, 0x02},
              concat({0x80, 0x10, 0x03, 0x00}, freeSlotStatus),
              concat({0x80, 0x10, 0x03, 0x00, 0x01}, Bytes(freeSlotStatus.begin() + 1, freeSlotStatus.end()))}},
            {whitelistAppend(kArmband0), {{0x00, 0x02, 0x00, 0x0a, 0x00, 0x00}}},
            {{0x00, 0x00, 0x00, 0x0c}, {{0x00, 0x00, 0x00, 0x0c}}},
            {{0x00, 0x01, 0x03, 0x01, 0x01}, {{0x00, 0x02, 0x03, 0x01, 0x01, 0x00}}},
            // disconnecting a slot that holds nothing: not connected, 0x0186
            {{0x00, 0x01, 0x03, 0x00, 0x01}, {{0x00, 0x03, 0x03, 0x00, 0x01, 0x86, 0x01}}},
            // The host's keep-alive.
            {kHello, {{0x00, 0x00, 0x00, 0x01}}},
            {kHello, {{0x00, 0x00, 0x00, 0x01}}},
        });
    EXPECT_TRUE(sim.waitForLine("RECEIVED whitelist_append 00 c0 ff ee 00 01 00", kWait));
    // Every hello is answered, but only the first is reported: the log does
    // not fill with the keep-alive. (A command's answer comes after the
    // reports of what came before it.)
    EXPECT_EQ(sim.command("demo off"), "OK demo");
    const std::vector<std::string> lines = sim.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "RECEIVED hello"), 1);
}

TEST(DongleSimWire, DiscoveryAdvertisesTheArmbandServiceOneProcedureAtATime)
{
    SimulatedDongle sim({"--armbands", "2", "--rssi", "-39"});
    ASSERT_EQ(sim.armbandMacs(), (std::vector<std::string> {"01-00-ee-ff-c0-00", "02-00-ee-ff-c0-00"}));
    EXPECT_EQ(sim.armbandAddress(1), 0x00C0FFEE0002u);
    RawPort port(sim.port());
    expectExchanges(port, {{kDiscover, {{0x00, 0x02, 0x06, 0x02, 0x00, 0x00}}}});

    // RSSI, packet type, address, address type, bond, then the advertising
    // data: flags and the incomplete list of 128-bit services (type 0x06).
    const Bytes advertisingData = {0x02, 0x01, 0x06, 0x11, 0x06, 0x42, 0x48, 0x12, 0x4a, 0x7f, 0x2c, 0x48,
                                   0x47, 0xb9, 0xde, 0x04, 0xa9, 0x01, 0x00, 0x06, 0xd5};
    for (const Bytes& address : {kArmband0, kArmband1}) {
        const Bytes expected = concat(concat(concat({0x80, 0x20, 0x06, 0x00, 0xd9, 0x00}, address), {0x00, 0xff, 0x15}),
                                      advertisingData);
        const auto scan = port.frameWhere([&](const Bytes& f) { return f.size() > 11 && Bytes(f.begin() + 6, f.begin() + 12) == address; });
        ASSERT_TRUE(scan);
        EXPECT_EQ(hex(*scan), hex(expected));
    }

    // While scanning, other GAP procedures are refused with 0x0181.
    const auto reply = [&](const Bytes& request, std::uint8_t id) {
        port.write(request);
        const auto frame = port.frame(false, 6, id);
        return frame ? hex(*frame) : std::string("none");
    };
    EXPECT_EQ(reply(kDiscover, 2), "00 02 06 02 81 01");
    EXPECT_EQ(reply(kConnectSelective, 5), "00 03 06 05 81 01 00");
    EXPECT_EQ(reply(kEndProcedure, 4), "00 02 06 04 00 00");
    EXPECT_TRUE(sim.waitForLine("SCANNING off", kWait));
}

TEST(DongleSimWire, AttributeTrafficOfAConnectedArmband)
{
    SimulatedDongle sim;
    RawPort port(sim.port());
    connectArmband0(port);
    ASSERT_TRUE(sim.waitForLine("CONNECTED 0 0", kWait));

    // The attribute write of three value bytes to 0x0019 and the vibration
    // pattern frame (300, 200) (100, 50), both as the host packs them.
    const Bytes vibration = {0x07, 0x12, 0x2c, 0x01, 0xc8, 0x64, 0x00, 0x32, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    expectExchanges(
        port,
        {
            {{0x00, 0x07, 0x04, 0x05, 0x00, 0x19, 0x00, 0x03, 0xaa, 0xbb, 0xcc}, {kWriteAccepted, completed(0x19)}},
            {attributeWrite(0x19, vibration), {kWriteAccepted, completed(0x19)}},
            // firmware 1.5.111.7 as four u16, in a read response (type 0)
            {readByHandle(0x17),
             {kReadAccepted,
              {0x80, 0x0d, 0x04, 0x05, 0x00, 0x17, 0x00, 0x00, 0x08, 0x01, 0x00, 0x05, 0x00, 0x6f, 0x00, 0x07, 0x00}}},
            {readByHandle(0x11), {kReadAccepted, {0x80, 0x06, 0x04, 0x05, 0x00, 0x11, 0x00, 0x00, 0x01, 44}}},
            {attributeWrite(0x03, {'V', 'a', 'v'}), {kWriteAccepted, completed(0x03)}},
            {readByHandle(0x03), {kReadAccepted, {0x80, 0x08, 0x04, 0x05, 0x00, 0x03, 0x00, 0x00, 0x03, 'V', 'a', 'v'}}},
            // no such attribute: procedure_completed with the ATT error 0x0401
            {readByHandle(0x50), {kReadAccepted, completed(0x50, 0x0401)}},
            // host disconnect: the response, then the event with reason 0x0216
            {{0x00, 0x01, 0x03, 0x00, 0x00},
             {{0x00, 0x03, 0x03, 0x00, 0x00, 0x00, 0x00}, {0x80, 0x03, 0x03, 0x04, 0x00, 0x16, 0x02}}},
            // writes to a connection that is gone are refused at once
            {attributeWrite(0x19, {0x03, 0x01, 0x01}), {{0x00, 0x03, 0x04, 0x05, 0x00, 0x86, 0x01}}},
        });
    EXPECT_TRUE(sim.waitForLine("COMMAND 0 aa bb cc", kWait));
    EXPECT_TRUE(sim.waitForLine("COMMAND 0 " + hex(vibration), kWait));
    EXPECT_TRUE(sim.waitForLine("DISCONNECTED 0 0 0x0216", kWait));
}

TEST(DongleSimWire, SelectiveConnectTakesWhitelistedArmbandsOneByOne)
{
    SimulatedDongle sim({"--armbands", "3"});
    RawPort port(sim.port());
    expectExchanges(port, {{whitelistAppend(kArmband1), {{0x00, 0x02, 0x00, 0x0a, 0x00, 0x00}}},
                           {whitelistAppend(kArmband2), {{0x00, 0x02, 0x00, 0x0a, 0x00, 0x00}}},
                           {kConnectSelective, {{0x00, 0x03, 0x06, 0x05, 0x00, 0x00, 0x00}, connectedStatus(0, kArmband1)}},
                           {kConnectSelective, {{0x00, 0x03, 0x06, 0x05, 0x00, 0x00, 0x01}, connectedStatus(1, kArmband2)}}});

    // The whitelist holds 8 addresses; the ninth is refused.
    for (std::uint8_t i = 3; i <= 8; ++i)
        expectExchanges(port, {{whitelistAppend({0, 0, 0, 0, 0, i}), {{0x00, 0x02, 0x00, 0x0a, 0x00, 0x00}}}});
    expectExchanges(port, {{whitelistAppend({0, 0, 0, 0, 0, 9}), {{0x00, 0x02, 0x00, 0x0a, 0x81, 0x01}}}});
}

TEST(DongleSimArmband, ClassifierEventsFlowOnlyWhenSubscribed)
{
    SimulatedDongle sim;
    RawPort port(sim.port());
    connectArmband0(port);
    EXPECT_EQ(sim.command("pose 0 fist"), "OK pose");
    EXPECT_TRUE(sim.waitForLine("SKIPPED 0 03 01 00", kWait));

    // indications on 0x24, classifier on (set mode 01 03: emg 0, imu 0, classifier 1)
    subscribe(port, 0x24, 0x02, {0x01, 0x03, 0x00, 0x00, 0x01});
    const auto classifierEvent = [&](const std::string& command) {
        EXPECT_EQ(sim.command(command), "OK " + command.substr(0, command.find(' ')));
        const auto frame = port.frame(true, 4, 5);
        return frame ? hex(*frame) : std::string("none");
    };
    // connection 0, handle 0x0023, type 2 (indication), then the event bytes
    EXPECT_EQ(classifierEvent("pose 0 fist"), "80 08 04 05 00 23 00 02 03 03 01 00");
    EXPECT_EQ(classifierEvent("pose 0 0x1234"), "80 08 04 05 00 23 00 02 03 03 34 12");
    EXPECT_EQ(classifierEvent("sync 0 left"), "80 0b 04 05 00 23 00 02 06 01 02 01 02 00 00");
    EXPECT_EQ(classifierEvent("unsync 0"), "80 08 04 05 00 23 00 02 03 02 00 00");

    // Lock commands answer with their events, after the write completes.
    expectExchanges(port, {{attributeWrite(0x19, {0x0a, 0x01, 0x02}),
                            {kWriteAccepted, completed(0x19), {0x80, 0x08, 0x04, 0x05, 0x00, 0x23, 0x00, 0x02, 0x03, 0x04, 0x00, 0x00}}},
                           {attributeWrite(0x19, {0x0a, 0x01, 0x00}),
                            {kWriteAccepted, completed(0x19), {0x80, 0x08, 0x04, 0x05, 0x00, 0x23, 0x00, 0x02, 0x03, 0x05, 0x00, 0x00}}}});
    EXPECT_TRUE(sim.waitForLine("LOCK 0 unlocked-hold", kWait));
}

TEST(DongleSimArmband, ImuAndHighRateEmgNotificationLayouts)
{
    SimulatedDongle sim;
    RawPort port(sim.port());
    connectArmband0(port);

    subscribe(port, 0x1d, 0x01, {0x01, 0x03, 0x00, 0x01, 0x00});
    const auto first = port.frame(true, 4, 5);
    const auto second = port.frame(true, 4, 5);
    ASSERT_TRUE(first && second);
    // connection 0, handle 0x001c, notification, 20 bytes: w = 16384, az = 2048,
    // and gyroscope z counting the notifications
    EXPECT_EQ(hex(Bytes(first->begin(), first->begin() + 27)),
              "80 19 04 05 00 1c 00 01 14 00 40 00 00 00 00 00 00 00 00 00 00 00 08 00 00 00 00");
    EXPECT_EQ(u16At(*second, 27), std::uint16_t(u16At(*first, 27) + 1));

    // High-rate EMG: all four channels, long form with EMG mode 2 at 1000 Hz
    // and IMU off. A pair carries five samples; sensor 0 numbers the samples.
    for (std::uint16_t config : {0x2c, 0x2f, 0x32})
        writeAttribute(port, config, {0x01, 0x00});
    subscribe(port, 0x35, 0x01, {0x02, 0x0a, 0x02, 0x00, 0x00, 0xe8, 0x03, 100, 20, 0x32, 0x00, 0x00});
    EXPECT_TRUE(sim.waitForLine("MODE 0 emg=2 imu=0 classifier=0 emgRate=1000 imuRate=50", kWait));
    const auto firstOfPair = port.frameWhere([](const Bytes& f) { return f[2] == 4 && f[3] == 5 && f[5] == 0x2b; });
    const auto secondOfPair = port.frame(true, 4, 5);
    ASSERT_TRUE(firstOfPair && secondOfPair);
    ASSERT_EQ(firstOfPair->size(), 4u + 5 + 20);
    ASSERT_EQ(secondOfPair->size(), 4u + 5 + 20);
    EXPECT_EQ((*secondOfPair)[5], 0x2e);
    const Bytes a(firstOfPair->begin() + 9, firstOfPair->end());
    const Bytes b(secondOfPair->begin() + 9, secondOfPair->end());
    const std::uint8_t n = a[0];
    // samples n, n+1 whole; n+2 split 4 + 4 across the pair; n+3, n+4 whole
    EXPECT_EQ(a[8], std::uint8_t(n + 1));
    EXPECT_EQ(a[16], std::uint8_t(n + 2));
    EXPECT_EQ(b[4], std::uint8_t(n + 3));
    EXPECT_EQ(b[12], std::uint8_t(n + 4));
}

// The orientation command: what the hub reads back as pitch, roll and yaw is
// what was asked for, and the gyroscope carries the given rates from then on.
TEST(DongleSimArmband, OrientationCommandSetsTheImuValuesThatFollow)
{
    SimulatedDongle sim;
    RawPort port(sim.port());
    connectArmband0(port);
    subscribe(port, 0x1d, 0x01, {0x01, 0x03, 0x00, 0x01, 0x00});

    struct Case {
        const char* command;
        float pitch;
        float roll;
        float yaw;
        std::int16_t gyroscope[3]; // sixteenths of a degree per second
    };
    const Case cases[] = {
        {"orientation 0 0.3 -1.2 2.5 12.5 -40 7", 0.3f, -1.2f, 2.5f, {200, -640, 112}},
        {"orientation 0 -1.2 3.1 -3.1 0 0 -2000", -1.2f, 3.1f, -3.1f, {0, 0, -32000}},
        {"orientation 0 0 0 0 0.0625 0 0", 0.0f, 0.0f, 0.0f, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_EQ(sim.command(c.command), "OK orientation");
        // Notifications already on their way carry the old values.
        const auto carries = [&](const Bytes& f) {
            return f[2] == 4 && f[3] == 5 && f[5] == 0x1c && std::int16_t(u16At(f, 23)) == c.gyroscope[0]
                && std::int16_t(u16At(f, 25)) == c.gyroscope[1] && std::int16_t(u16At(f, 27)) == c.gyroscope[2];
        };
        const auto frame = port.frameWhere(carries);
        ASSERT_TRUE(frame);
        const auto component = [&](std::size_t offset) { return std::int16_t(u16At(*frame, offset)) / 16384.0f; };
        // On the wire w, x, y, z; QQuaternion takes the scalar first too.
        const QQuaternion q(component(9), component(11), component(13), component(15));
        EXPECT_NEAR(quaternionPitch(q), c.pitch, 2e-3f);
        EXPECT_NEAR(quaternionRoll(q), c.roll, 2e-3f);
        EXPECT_NEAR(quaternionYaw(q), c.yaw, 2e-3f);
        EXPECT_NEAR(q.length(), 1.0f, 1e-3f);
        EXPECT_EQ(u16At(*frame, 21), 2048u) << "1 g on z stays";
        EXPECT_TRUE(port.frameWhere(carries)) << "the next notification carries the same values";
    }

    for (const char* bad : {"orientation 0 0.3 0 0", "orientation 0 1.6 0 0 0 0 0", "orientation 0 0 0 0 0 0 2001",
                            "orientation 0 nan 0 0 0 0 0", "orientation 5 0 0 0 0 0 0"}) {
        const auto answer = sim.command(bad);
        ASSERT_TRUE(answer) << bad;
        EXPECT_EQ(answer->rfind("ERROR ", 0), 0u) << bad << ": " << *answer;
    }
}

TEST(DongleSimArmband, ClassifierUploadIsCheckedAndCollected)
{
    SimulatedDongle sim;
    RawPort port(sim.port());
    connectArmband0(port);
    const auto upload = [&](int chunks, std::uint8_t index) {
        for (int chunk = 0; chunk < chunks; ++chunk) {
            const std::uint8_t size = chunk == 427 ? 10 : 18;
            Bytes frame = {0x0d, size};
            for (std::uint8_t i = 0; i < 18; ++i)
                frame.push_back(i < size ? std::uint8_t(chunk + i) : 0);
            port.write(attributeWrite(0x19, frame));
            ASSERT_TRUE(port.frame(true, 4, 1));
        }
        port.write(attributeWrite(0x19, {0x0e, 0x03, index, 0x10, 0x1e}));
        ASSERT_TRUE(port.frame(true, 4, 1));
    };

    upload(428, 1);
    EXPECT_EQ(sim.waitForLine("UPLOAD 0", kWait), "UPLOAD 0 OK 7696 index=1");
    const auto model = sim.waitForLine("MODEL 0 ", kWait);
    ASSERT_TRUE(model);
    EXPECT_EQ(model->size(), std::string("MODEL 0 ").size() + 7696 * 3 - 1);
    EXPECT_EQ(model->substr(8, 14), "00 01 02 03 04");
    // a custom classifier is now stored: info byte 10
    port.write(readByHandle(0x15));
    const auto info = port.frame(true, 4, 5);
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)[9 + 10], 1);

    upload(427, 0);
    EXPECT_EQ(sim.waitForLine("UPLOAD 0", kWait), "UPLOAD 0 FAILED chunks=427 bytes=7686 size=7696");
}

TEST(DongleSimArmband, DeepSleepDropsTheLinkUntilTheArmbandWakes)
{
    SimulatedDongle sim;
    RawPort port(sim.port());
    connectArmband0(port);
    expectExchanges(port, {{attributeWrite(0x19, {0x04, 0x00}),
                            {kWriteAccepted, completed(0x19), {0x80, 0x03, 0x03, 0x04, 0x00, 0x13, 0x02}}}});
    // A direct connect waits while the armband sleeps and succeeds once it wakes.
    expectExchanges(port, {{connectDirect(kArmband0), {{0x00, 0x03, 0x06, 0x03, 0x00, 0x00, 0x00}}}});
    EXPECT_EQ(sim.command("wake 0"), "OK wake");
    const auto status = port.frame(true, 3, 0);
    ASSERT_TRUE(status);
    EXPECT_EQ(hex(*status), hex(connectedStatus(0, kArmband0)));
}

TEST(DongleSimArmband, WriteStampsListTheNotificationsAsWritten)
{
    char path[] = "/tmp/dongle-sim-stamps-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const auto monotonicNs = [] {
        timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    };
    const std::int64_t before = monotonicNs();
    std::vector<std::pair<std::int64_t, std::string>> stamps;
    std::optional<Bytes> first, second;
    {
        SimulatedDongle sim({"--stamp-writes", path});
        RawPort port(sim.port());
        connectArmband0(port);
        subscribe(port, 0x1d, 0x01, {0x01, 0x03, 0x00, 0x01, 0x00});
        first = port.frame(true, 4, 5);
        second = port.frame(true, 4, 5);
        ASSERT_TRUE(first && second);
        // Stamped after the write and flushed after each burst: poll the file.
        EXPECT_TRUE(vavtest::eventually([&] {
            stamps.clear();
            std::ifstream file(path);
            for (std::int64_t ns; file >> ns;) {
                std::string bytes;
                std::getline(file >> std::ws, bytes);
                stamps.emplace_back(ns, bytes);
            }
            return stamps.size() >= 2 && stamps[1].second == hex(*second);
        }));
    }
    const std::int64_t after = monotonicNs();
    ::unlink(path);
    // Notifications only, in order of writing: the replies and events of the
    // connection and the writes are not listed.
    ASSERT_GE(stamps.size(), 2u);
    EXPECT_EQ(stamps[0].second, hex(*first));
    EXPECT_LE(before, stamps[0].first);
    EXPECT_LE(stamps[0].first, stamps[1].first);
    EXPECT_LE(stamps.back().first, after);
    for (const auto& stamp : stamps)
        EXPECT_EQ(stamp.second.compare(0, 12, "80 19 04 05 "), 0) << stamp.second;
}

// Each fault on a fresh simulator: the request and the frames it gets.
struct FaultCase {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<Exchange> exchanges;
};

class DongleSimFault : public testing::TestWithParam<FaultCase> {};

TEST_P(DongleSimFault, ShowsOnTheWire)
{
    SimulatedDongle sim(GetParam().arguments);
    RawPort port(sim.port());
    expectExchanges(port, GetParam().exchanges);
}

const Bytes kOversizeHello = concat({0x00, 0x46, 0x00, 0x01}, Bytes(70, 0));

INSTANTIATE_TEST_SUITE_P(
    Faults, DongleSimFault,
    testing::Values(
        FaultCase {"RefusedDiscover", {"--fault", "refuse=discover"}, {{kDiscover, {{0x00, 0x02, 0x06, 0x02, 0x81, 0x01}}}}},
        FaultCase {"RefusedOnce",
                   {"--fault", "refuse=whitelist_append:1:0x0180"},
                   {{whitelistAppend(kArmband0), {{0x00, 0x02, 0x00, 0x0a, 0x80, 0x01}}},
                    {whitelistAppend(kArmband0), {{0x00, 0x02, 0x00, 0x0a, 0x00, 0x00}}}}},
        FaultCase {"ExactSizeGrows", {"--fault", "wrong-size=get_rssi"}, {{{0x00, 0x01, 0x03, 0x01, 0x00}, {{0x00, 0x03, 0x03, 0x01, 0x00, 0x00, 0x00}}}}},
        FaultCase {"MinimumSizeShrinks",
                   {"--fault", "wrong-size=get_info"},
                   {{kGetInfo, {{0x00, 0x0b, 0x00, 0x08, 0x01, 0x00, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x03, 0x00, 0x01}}}}},
        FaultCase {"OversizeHeader", {"--fault", "oversize=hello:1"}, {{kHello, {kOversizeHello}}, {kHello, {kHello}}}},
        FaultCase {"ByteByByte", {"--fault", "bytewise=100"}, {{kHello, {kHello}}, {kEndProcedure, {{0x00, 0x02, 0x06, 0x04, 0x81, 0x01}}}}},
        FaultCase {"OldFirmware",
                   {"--firmware", "1.2.0"},
                   {{kGetInfo, {{0x00, 0x0c, 0x00, 0x08, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0x01, 0x01}}}}},
        FaultCase {"LiveConnectionAtHandshake",
                   {"--slots", "1", "--fault", "live=1"},
                   {{kGetConnections, {{0x00, 0x01, 0x00, 0x06, 0x01}, connectedStatus(0, kArmband0)}},
                    {{0x00, 0x01, 0x03, 0x00, 0x00},
                     {{0x00, 0x03, 0x03, 0x00, 0x00, 0x00, 0x00}, {0x80, 0x03, 0x03, 0x04, 0x00, 0x16, 0x02}}}}},
        FaultCase {"NoSlots", {"--slots", "0"}, {{kGetConnections, {{0x00, 0x01, 0x00, 0x06, 0x00}}}}},
        FaultCase {"ConnectFails",
                   {"--fault", "connect-fail=1"},
                   {{connectDirect(kArmband0), {{0x00, 0x03, 0x06, 0x03, 0x00, 0x00, 0x00}, connectedStatus(0, kArmband0, 0x00)}},
                    {connectDirect(kArmband0), {{0x00, 0x03, 0x06, 0x03, 0x00, 0x00, 0x00}, connectedStatus(0, kArmband0)}}}},
        FaultCase {"ArrayLongerThanData",
                   {"--fault", "short-array=value", "--fault", "armband-firmware=short"},
                   {{connectDirect(kArmband0), {{0x00, 0x03, 0x06, 0x03, 0x00, 0x00, 0x00}, connectedStatus(0, kArmband0)}},
                    {readByHandle(0x17), {kReadAccepted, {0x80, 0x07, 0x04, 0x05, 0x00, 0x17, 0x00, 0x00, 0x07, 0x12, 0x34}}}}}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST(DongleSimControl, SilenceSwallowsCommandsUntilItEnds)
{
    SimulatedDongle sim;
    RawPort port(sim.port());
    EXPECT_EQ(sim.command("silence 600000"), "OK silence");
    port.write(kHello);
    EXPECT_EQ(sim.command("silence 0"), "OK silence");
    port.write(kEndProcedure);
    // The first frame to arrive answers the second command: the hello was lost.
    const auto first = port.anyFrame();
    ASSERT_TRUE(first);
    EXPECT_EQ(hex(*first), "00 02 06 04 81 01");
}

TEST(DongleSimControl, UnplugAndReplugMoveTheLink)
{
    char directory[] = "/tmp/vav-dongle-sim-XXXXXX";
    ASSERT_NE(::mkdtemp(directory), nullptr);
    const std::string link = std::string(directory) + "/dongle";
    {
        SimulatedDongle sim({"--link", link});
        EXPECT_EQ(sim.port(), link);
        {
            RawPort port(link);
            expectExchanges(port, {{kHello, {kHello}}});
            EXPECT_EQ(sim.command("unplug"), "OK unplug");
            EXPECT_TRUE(port.waitForHangUp());
        }
        struct stat info {};
        EXPECT_NE(::lstat(link.c_str(), &info), 0);

        EXPECT_EQ(sim.command("replug"), "OK replug");
        EXPECT_EQ(sim.waitForLine("PORT ", kWait), "PORT " + link);
        RawPort port(link);
        expectExchanges(port, {{kHello, {kHello}}});
        // A dongle plugged in again reports its first hello again.
        EXPECT_TRUE(sim.waitForLine("RECEIVED hello", kWait));
    }
    // The link goes with the simulator.
    struct stat info {};
    EXPECT_NE(::lstat(link.c_str(), &info), 0);
    ::rmdir(directory);
}

// The demo syncs a connected armband, then cycles its poses, until "demo
// off"; "demo on" starts it again.
TEST(DongleSimControl, DemoStopsAndStartsOnCommand)
{
    SimulatedDongle sim({"--demo"});
    RawPort port(sim.port());
    connectArmband0(port);
    // Without a classifier subscription the armband never counts as synced:
    // the demo syncs it again each period.
    ASSERT_TRUE(sim.waitForLine("DEMO 0 sync right", kWait));
    EXPECT_EQ(sim.command("demo off"), "OK demo");
    sim.skipPending();
    // Two and a half demo periods (1.5 s each) without a step.
    EXPECT_FALSE(sim.waitForLine("DEMO ", 3750ms));
    // Turned on and off and on again at once: one step per period, not two.
    for (const char* word : {"on", "off", "on"})
        EXPECT_EQ(sim.command(std::string("demo ") + word), "OK demo");
    sim.skipPending();
    ASSERT_TRUE(sim.waitForLine("DEMO 0 ", kWait));
    const auto demoSteps = [&] {
        int steps = 0;
        for (const std::string& line : sim.lines())
            steps += line.rfind("DEMO ", 0) == 0 ? 1 : 0;
        return steps;
    };
    const int before = demoSteps();
    ::usleep(1200000);
    EXPECT_LE(demoSteps() - before, 1);
    EXPECT_EQ(sim.command("demo maybe")->rfind("ERROR ", 0), 0u);
}

// "demo off" leaves a synced armband at rest, not holding the demo's last
// pose (a host would go on acting on it).
TEST(DongleSimControl, DemoOffLeavesTheArmbandAtRest)
{
    SimulatedDongle sim({"--demo"});
    RawPort port(sim.port());
    connectArmband0(port);
    subscribe(port, 0x24, 0x02, {0x01, 0x03, 0x00, 0x00, 0x01});
    // A step syncs it, the next makes a pose other than rest.
    ASSERT_TRUE(sim.waitForLine("DEMO 0 sync right", 10s));
    ASSERT_TRUE(sim.waitForLine([](const std::string& line) { return line.rfind("DEMO 0 pose ", 0) == 0; }, 10s));
    EXPECT_EQ(sim.command("demo off"), "OK demo");
    EXPECT_EQ(sim.waitForLine("DEMO 0 pose ", kWait), "DEMO 0 pose rest");
    // The host gets pose 0, rest (the demo's own cycle reaches rest only at
    // its sixth step).
    const Bytes rest = {0x80, 0x08, 0x04, 0x05, 0x00, 0x23, 0x00, 0x02, 0x03, 0x03, 0x00, 0x00};
    EXPECT_TRUE(port.frameWhere([&](const Bytes& frame) { return frame == rest; }));
    // Off already: nothing more.
    EXPECT_EQ(sim.command("demo off"), "OK demo");
    EXPECT_FALSE(sim.waitForLine("DEMO ", 100ms));
}

TEST(DongleSimControl, BadInputIsReportedNotFatal)
{
    EXPECT_THROW(SimulatedDongle({"--armbands", "9"}), std::runtime_error);

    SimulatedDongle sim;
    const auto answer = sim.command("pose 3 fist");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->rfind("ERROR ", 0), 0u);
    EXPECT_EQ(sim.command("fault no-such-fault")->rfind("ERROR unknown fault", 0), 0u);
    EXPECT_EQ(sim.command("fault refuse discover"), "OK fault");
    RawPort port(sim.port());
    expectExchanges(port, {{kDiscover, {{0x00, 0x02, 0x06, 0x02, 0x81, 0x01}}}});
}

} // namespace
