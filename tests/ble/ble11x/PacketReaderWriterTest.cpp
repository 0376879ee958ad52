#include "ble/ble11x/PacketReaderWriter.h"

#include "ble/ble11x/BgapiMessageTable.h"
#include "tests/ble/ble11x/support/ManualAsyncContext.h"

#include <boost/asio/error.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace libble::ble11x;
using libble::ble11x::test::FakeSerialPort;
using libble::ble11x::test::ManualAsyncContext;
using ErrorType = IPacketReaderWriter::ErrorType;
using Bytes = std::vector<std::uint8_t>;
using Report = std::pair<ErrorType, std::string>;
using std::chrono::milliseconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const Bytes kHelloBytes{ 0x00, 0x00, 0x00, 0x01 }; // command and response alike
const Bytes kGetInfoCommand{ 0x00, 0x00, 0x00, 0x08 };

Bytes frame(std::uint8_t kind, std::uint8_t messageClass, std::uint8_t id, const Bytes& payload)
{
    Bytes bytes{ static_cast<std::uint8_t>(kind | ((payload.size() >> 8) & 0x07)),
        static_cast<std::uint8_t>(payload.size() & 0xFF), messageClass, id };
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

Packet packetOf(const Bytes& bytes)
{
    Packet packet;
    std::copy(bytes.begin(), bytes.end(), packet.bytes().begin());
    return packet;
}

Bytes lineBytes(const Packet& packet)
{
    return Bytes(packet.bytes().begin(), packet.bytes().begin() + 4 + packet.storedPayloadLength());
}

// A reader/writer on a manual context and a scripted port; the test plays the
// I/O thread and the dongle.
struct Harness {
    Harness()
    {
        link.setPacketHandler([this](const Packet& packet) { received.push_back(lineBytes(packet)); });
        link.setErrorHandler([this](ErrorType type, const std::string& message) { reports.emplace_back(type, message); });
    }
    void open()
    {
        link.open();
        context.runPending();
    }
    void dongleSends(const Bytes& bytes)
    {
        port->deliver(bytes);
        context.runPending();
    }
    void hostSends(const Bytes& bytes)
    {
        link.send(packetOf(bytes));
        context.runPending();
    }
    void advance(milliseconds duration) { context.advance(duration); }

    ManualAsyncContext context;
    PacketReaderWriter link{ "/dev/ttyFAKE0", context };
    std::shared_ptr<FakeSerialPort> port = context.serialPort();
    std::vector<Bytes> received;
    std::vector<Report> reports;
};

} // namespace

TEST(PacketReaderWriterOpen, ReportsAPortThatCannotBeOpenedAndOpensOnRetry)
{
    Harness h;
    h.port->failNextOpen(boost::system::errc::make_error_code(boost::system::errc::permission_denied));
    h.open();
    const std::string permissionDenied = std::strerror(EACCES);
    EXPECT_THAT(h.reports,
        ElementsAre(Report(ErrorType::PortOpenFailed, "Cannot open serial port /dev/ttyFAKE0: " + permissionDenied)));
    EXPECT_FALSE(h.link.isOpen());

    h.open();
    h.open(); // already open: no-op
    EXPECT_TRUE(h.link.isOpen());
    EXPECT_EQ(h.port->openCount(), 1u);
    EXPECT_EQ(h.port->portName(), "/dev/ttyFAKE0");
}

TEST(PacketReaderWriterFraming, DeliversPacketsByteByByteAndSkipsOversizedOnes)
{
    Harness h;
    h.open();
    Bytes oversized = frame(0x80, 4, 5, Bytes(70, 0x01)); // announces 70: more than a packet holds
    const Bytes rssi = frame(0x00, 3, 1, { 0x02, 0xC8 });
    Bytes stream = kHelloBytes;
    stream.insert(stream.end(), oversized.begin(), oversized.end());
    stream.insert(stream.end(), rssi.begin(), rssi.end());

    for (const std::uint8_t byte : stream)
        h.dongleSends({ byte });

    // The bytes beyond 60 were read off the line, so the next header was found.
    EXPECT_THAT(h.received, ElementsAre(kHelloBytes, rssi));
    EXPECT_THAT(h.reports, IsEmpty());
}

// The reader takes whatever the line has in one read and frames packets out
// of it: packets may end mid-chunk, span chunks, or come many to a chunk, and
// an oversized packet's excess may spread over several reads.
TEST(PacketReaderWriterFraming, FramesPacketsFromChunksOfAnySize)
{
    const Bytes event = frame(0x80, 4, 5, Bytes(20, 0x33));    // a notification
    const Bytes oversized = frame(0x80, 4, 5, Bytes(130, 0x01)); // more than a packet holds
    const Bytes rssi = frame(0x00, 3, 1, { 0x02, 0xC8 });
    Bytes stream;
    for (const Bytes* part : { &kHelloBytes, &event, &event, &oversized, &rssi, &event })
        stream.insert(stream.end(), part->begin(), part->end());

    for (const std::size_t chunk : { stream.size(), std::size_t(3), std::size_t(24), std::size_t(61) }) {
        SCOPED_TRACE("chunks of " + std::to_string(chunk));
        Harness h;
        h.open();
        for (std::size_t at = 0; at < stream.size(); at += chunk)
            h.dongleSends(Bytes(stream.begin() + at, stream.begin() + std::min(stream.size(), at + chunk)));
        EXPECT_THAT(h.received, ElementsAre(kHelloBytes, event, event, rssi, event));
        EXPECT_THAT(h.reports, IsEmpty());
    }
}

// Unplugging shows up on Linux as EIO or end of file rather than ENXIO: every
// read error must reach the owner, once, or a dead link stays in place.
TEST(PacketReaderWriterErrors, ReadErrorsCloseTheLinkAndAreReportedOnce)
{
    namespace errc = boost::system::errc;
    struct Case {
        const char* name;
        Bytes before; // bytes that arrive before the error
        boost::system::error_code error;
        ErrorType expected;
    };
    const Case cases[] = {
        { "end of file", {}, boost::asio::error::eof, ErrorType::HeaderReadFailed },
        { "EIO", {}, errc::make_error_code(errc::io_error), ErrorType::HeaderReadFailed },
        { "ENXIO", {}, errc::make_error_code(errc::no_such_device_or_address), ErrorType::HeaderReadFailed },
        { "ENODEV", {}, errc::make_error_code(errc::no_such_device), ErrorType::HeaderReadFailed },
        { "EIO inside a payload", { 0x80, 0x05, 0x04, 0x01, 0x01 }, errc::make_error_code(errc::io_error),
            ErrorType::PayloadReadFailed },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.open();
        h.dongleSends(kHelloBytes); // the watchdog runs and the dongle counts as alive
        h.dongleSends(c.before);
        h.port->failRead(c.error);
        h.context.runPending();

        EXPECT_THAT(h.reports, ElementsAre(Report(c.expected, c.error.message())));
        EXPECT_FALSE(h.link.isOpen());
        EXPECT_FALSE(h.port->isOpen());

        h.port->takeWritten();
        h.advance(milliseconds(2000));
        EXPECT_EQ(h.reports.size(), 1u) << "one report per broken link";
        EXPECT_THAT(h.port->written(), IsEmpty()) << "no pings into a closed port";
    }
}

TEST(PacketReaderWriterErrors, ClosingIsSilent)
{
    Harness h;
    h.open();
    h.dongleSends(kHelloBytes);
    h.hostSends(kGetInfoCommand); // unanswered: the watchdog would fail a live link
    h.link.close();
    h.context.runPending();
    h.advance(milliseconds(2000));

    EXPECT_FALSE(h.port->isOpen());
    EXPECT_THAT(h.reports, IsEmpty());
    EXPECT_EQ(h.port->written(), kGetInfoCommand);
}

TEST(PacketReaderWriterErrors, ExceptionsFromThePacketHandlerFailTheLink)
{
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::string expected;
    };
    const Case cases[] = {
        { "runtime_error", [] { throw std::runtime_error("Event::Event() - Attribute data too large"); },
            "Unknown connection error: Event::Event() - Attribute data too large" },
        { "other std::exception", [] { throw std::logic_error("not shown"); }, "Unknown connection error" },
        { "not an exception class", [] { throw 42; }, "Unknown connection error" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.link.setPacketHandler([&](const Packet&) { c.raise(); });
        h.open();
        h.dongleSends(kHelloBytes);
        h.dongleSends(kHelloBytes);

        EXPECT_THAT(h.reports, ElementsAre(Report(ErrorType::OtherError, c.expected)));
        EXPECT_FALSE(h.port->isOpen());
    }
}

TEST(PacketReaderWriterErrors, AFailedLinkCanBeOpenedAgain)
{
    Harness h;
    h.open();
    h.dongleSends(kHelloBytes);
    h.port->failRead(boost::system::errc::make_error_code(boost::system::errc::io_error));
    h.context.runPending();
    ASSERT_EQ(h.reports.size(), 1u);

    h.open();
    h.dongleSends(kHelloBytes);
    h.advance(milliseconds(500));

    EXPECT_EQ(h.port->openCount(), 2u);
    EXPECT_THAT(h.received, ElementsAre(kHelloBytes, kHelloBytes));
    EXPECT_EQ(h.port->written(), kHelloBytes) << "the watchdog pings on the new link";
    EXPECT_EQ(h.reports.size(), 1u);
}

TEST(PacketReaderWriterSend, WritesHeaderAndAnnouncedPayloadOnly)
{
    Harness h;
    h.hostSends(kGetInfoCommand); // closed: dropped
    h.open();
    Packet tooLong;
    tooLong.header()[1] = 61;
    EXPECT_THROW(h.link.send(tooLong), std::invalid_argument);
    const Bytes disconnect{ 0x00, 0x01, 0x03, 0x00, 0x02 };
    h.hostSends(disconnect);

    EXPECT_EQ(h.port->written(), disconnect);
}

TEST(PacketReaderWriterWatchdog, StaysQuietUntilTheFirstPacket)
{
    Harness h;
    h.open();
    h.advance(milliseconds(5000));
    EXPECT_THAT(h.reports, IsEmpty());
    EXPECT_THAT(h.port->written(), IsEmpty());
}

TEST(PacketReaderWriterWatchdog, PingsAQuietLineEvery500Milliseconds)
{
    Harness h;
    h.open();
    h.dongleSends(kHelloBytes);
    for (int ping = 1; ping <= 4; ++ping) {
        SCOPED_TRACE("ping " + std::to_string(ping));
        h.advance(milliseconds(499));
        EXPECT_THAT(h.port->takeWritten(), IsEmpty());
        h.advance(milliseconds(1));
        EXPECT_EQ(h.port->takeWritten(), kHelloBytes);
        h.dongleSends(kHelloBytes);
    }
    EXPECT_THAT(h.reports, IsEmpty());
}

// A streaming armband sends a notification every few milliseconds: each one
// must keep the link alive, and the watchdog's timer must not be set again for
// each (on the I/O thread that is a cancelled wait, a completion and a timerfd
// update per packet). Once the stream stops, the ping still comes exactly one
// period after the last packet, and silence after it still ends the link.
TEST(PacketReaderWriterWatchdog, AStreamKeepsTheLinkAliveWithATimerWaitPerPeriodOnly)
{
    Harness h;
    h.open();
    const std::uint64_t waitsBefore = h.context.clock().waitsStarted();
    const Bytes event = frame(0x80, 4, 5, Bytes(20, 0x33));
    constexpr int kPackets = 150; // 3 s at 50 Hz
    for (int i = 0; i < kPackets; ++i) {
        h.dongleSends(event);
        h.advance(milliseconds(20));
    }
    EXPECT_THAT(h.port->written(), IsEmpty()) << "a streaming dongle is never pinged";
    EXPECT_THAT(h.reports, IsEmpty());
    EXPECT_LE(h.context.clock().waitsStarted() - waitsBefore, 3000u / 500u + 1u);

    // The last packet came 20 ms ago.
    h.advance(milliseconds(479));
    EXPECT_THAT(h.port->written(), IsEmpty());
    h.advance(milliseconds(1));
    EXPECT_EQ(h.port->takeWritten(), kHelloBytes);
    h.advance(milliseconds(499));
    EXPECT_THAT(h.reports, IsEmpty());
    h.advance(milliseconds(1));
    EXPECT_THAT(h.reports, ElementsAre(Report(ErrorType::DongleNotResponding, "Dongle stopped responding")));
}

// The dongle always gets a full 500 ms to answer a write, even one that
// completes just before the deadline the last received packet set.
TEST(PacketReaderWriterWatchdog, DeclaresASilentDongleDeadOnceAFullPeriodAfterAWrite)
{
    struct Case {
        const char* name;
        milliseconds writeAt;
        std::optional<milliseconds> answerAt;
        std::optional<milliseconds> failsAt; // checked up to `until`
        milliseconds until;
    };
    const Case cases[] = {
        { "write early in the period", milliseconds(100), std::nullopt, milliseconds(600), milliseconds(3000) },
        { "write just before the deadline", milliseconds(499), std::nullopt, milliseconds(999), milliseconds(3000) },
        { "write just before the deadline, answered", milliseconds(499), milliseconds(900), std::nullopt,
            milliseconds(1399) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.open();
        h.dongleSends(kHelloBytes); // t = 0
        h.advance(c.writeAt);
        h.hostSends(kGetInfoCommand);
        milliseconds now = c.writeAt;
        auto advanceTo = [&](milliseconds t) {
            h.advance(t - now);
            now = t;
        };
        if (c.answerAt) {
            advanceTo(*c.answerAt);
            EXPECT_THAT(h.reports, IsEmpty());
            h.dongleSends(kHelloBytes);
        }
        if (c.failsAt) {
            advanceTo(*c.failsAt - milliseconds(1));
            EXPECT_THAT(h.reports, IsEmpty()) << "1 ms before the deadline";
            advanceTo(*c.failsAt);
            EXPECT_THAT(h.reports, ElementsAre(Report(ErrorType::DongleNotResponding, "Dongle stopped responding")));
            EXPECT_FALSE(h.port->isOpen());
        }
        advanceTo(c.until);
        EXPECT_EQ(h.reports.size(), c.failsAt ? 1u : 0u);
        EXPECT_EQ(h.port->written(), kGetInfoCommand) << "no ping was due";
    }
}

// Concurrent send() calls must not overlap writes: on a tty a write can be
// partial, and two composed writes would interleave their bytes.
TEST(PacketReaderWriterSend, ConcurrentSendsAreWrittenWholeOneAtATimeInOrder)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    Harness h;
    h.port->setWriteChunkSize(3);
    h.open();

    std::atomic<int> finished{ 0 };
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&h, &finished, t] {
            for (int i = 0; i < kPerThread; ++i) {
                const std::uint8_t value[] = { static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i) };
                Packet packet;
                packMessage(packet, kAttclientAttributeWrite, t, i, sizeof value, value);
                h.link.send(packet);
            }
            ++finished;
        });
    }
    // This thread is the I/O thread: it runs completions while the senders send.
    while (finished.load() < kThreads) {
        h.context.runPending();
        std::this_thread::yield();
    }
    for (auto& sender : senders)
        sender.join();
    h.context.runPending();

    const Bytes written = h.port->written();
    std::vector<int> nextOf(kThreads, 0);
    std::size_t position = 0;
    int packets = 0;
    while (position < written.size()) {
        ASSERT_LE(position + 10, written.size());
        const Bytes packet(written.begin() + position, written.begin() + position + 10);
        const int thread = packet[4];
        ASSERT_LT(thread, kThreads);
        const int index = nextOf[thread]++;
        EXPECT_EQ(packet, (Bytes{ 0x00, 0x06, 0x04, 0x05, static_cast<std::uint8_t>(thread),
                              static_cast<std::uint8_t>(index), 0x00, 0x02, static_cast<std::uint8_t>(thread),
                              static_cast<std::uint8_t>(index) }));
        position += 10;
        ++packets;
    }
    EXPECT_EQ(packets, kThreads * kPerThread);
    EXPECT_EQ(h.port->maxWritesInFlight(), 1u);
}
