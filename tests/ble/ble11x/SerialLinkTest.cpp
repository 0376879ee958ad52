// The real serial stack (I/O thread, asio port, reader/writer, dispatcher) over
// a pseudo-terminal whose master side plays the dongle.
#include "ble/ble11x/BgapiMessageTable.h"
#include "ble/ble11x/PacketDispatcher.h"
#include "ble/ble11x/PacketReaderWriter.h"
#include "ble/ble11x/SingleThreadedContext.h"
#include "tests/ble/ble11x/RecordingPacketHandler.h"
#include "tests/ble/ble11x/support/Eventually.h"
#include "tests/ble/ble11x/support/PtyPair.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace libble::ble11x;
using libble::ble11x::test::eventually;
using libble::ble11x::test::PtyPair;
using libble::ble11x::test::RecordingPacketHandler;
using ErrorType = IPacketReaderWriter::ErrorType;
using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Builds the raw bytes of a packet with the length split as in the packet header. The payload is
// not capped: 70 bytes with kind 0x80 start with 0x80, 0x46 and are followed by all 70.
Bytes frame(std::uint8_t kind, std::uint8_t messageClass, std::uint8_t id, const Bytes& payload)
{
    Bytes bytes{ static_cast<std::uint8_t>(kind | ((payload.size() >> 8) & 0x07)),
        static_cast<std::uint8_t>(payload.size() & 0xFF), messageClass, id };
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

const Bytes kHelloResponse{ 0x00, 0x00, 0x00, 0x01 };

struct Report {
    ErrorType type;
    std::string message;
};

// Holds a complete link on the slave side of the terminal while the test plays the dongle through
// `pty`. Dispatched messages end up in `handler` and link errors in `reports`; both are filled
// while the test thread runs, hence the locks and timed waits.
class SerialLinkTest : public ::testing::Test {
protected:
    SerialLinkTest()
    {
        dispatcher.addHandler(&handler);
        link.setErrorHandler([this](ErrorType type, const std::string& message) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                reports.push_back({ type, message });
            }
            reported.notify_all();
        });
    }
    // Stops the context before any member is destroyed. The reports, their mutex and the handler
    // are destroyed before the context itself, and a callback still running would touch them after
    // their end.
    ~SerialLinkTest() override { context.stop(); }

    // Opens the link before the context starts running. Extra handlers are added before this call,
    // so they are in place for the first packet.
    void start()
    {
        link.open();
        context.start();
    }

    // Returns true at once if a report already exists and false after ten seconds without one.
    bool waitForReport()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return reported.wait_for(lock, std::chrono::seconds(10), [this] { return !reports.empty(); });
    }

    std::vector<Report> reportsSoFar()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reports;
    }

    // Declaration order matters: the link needs the terminal's path and the context, and the
    // dispatcher needs the link. Destruction runs the other way round.
    PtyPair pty;
    SingleThreadedContext context;
    PacketReaderWriter link{ pty.slavePath(), context };
    PacketDispatcher dispatcher{ link };
    RecordingPacketHandler handler;

    std::mutex mutex;
    std::condition_variable reported;
    std::vector<Report> reports;
};

// How the dongle's bytes are cut into the chunks the reader sees: each chunk is
// written once the reader has taken the previous one.
struct Chunking {
    const char* name;
    // The sizes must add up to `total`, because the test uses them as consecutive slices of the
    // stream.
    std::function<std::vector<std::size_t>(std::size_t total)> sizes;
};

const Chunking kChunkings[] = {
    { "whole", [](std::size_t total) { return std::vector<std::size_t>{ total }; } },
    { "byte by byte", [](std::size_t total) { return std::vector<std::size_t>(total, 1); } },
    { "random chunks",
        [](std::size_t total) {
            // The fixed seed makes a failing sequence of cuts repeatable.
            std::mt19937 random(20240611);
            std::uniform_int_distribution<std::size_t> size(1, 9);
            std::vector<std::size_t> sizes;
            for (std::size_t sum = 0; sum < total;) {
                // Clips the last chunk to what is left: with 2 bytes remaining, a draw of 7
                // becomes 2.
                sizes.push_back(std::min(size(random), total - sum));
                sum += sizes.back();
            }
            return sizes;
        } },
};

class SerialLinkChunkingTest : public SerialLinkTest, public ::testing::WithParamInterface<Chunking> {};

} // namespace

TEST_P(SerialLinkChunkingTest, SameDispatchesHoweverTheBytesArrive)
{
    // Three of the eight packets must leave no entry. Each is followed by one that must, which
    // shows that the reader consumed the skipped packet to its exact end; one byte too few or too
    // many would garble the next header.
    const std::vector<Bytes> packets = {
        kHelloResponse,                                   // empty payload
        frame(0x00, 3, 1, { 0x02, 0xC8 }),                // get_rssi response
        frame(0x80, 7, 0, { 0x01, 0x02, 0x03 }),          // another class: ignored
        frame(0x80, 4, 5, Bytes(70, 0x11)),               // announces more than 60 bytes: dropped, in step
        frame(0x80, 6, 0, { 0xC0, 0x00, 1, 2, 3, 4, 5, 6, 0, 0, 3, 0x02, 0x01, 0x06 }), // scan response
        frame(0x00, 0, 2, { 0x00 }),                      // unknown id: ignored
        frame(0x80, 4, 5, { 0x01, 0x19, 0x00, 0x00, 0x02, 0xAA, 0xBB }), // attribute value
        frame(0x80, 3, 0, { 1, 5, 1, 2, 3, 4, 5, 6, 0, 6, 0, 64, 0, 0, 0, 0 }), // connection status
    };
    const std::vector<std::string> expected
        = { "hello", "get_rssi 2 -56", "scan_response 6 data 3", "attribute_value 25 data 2", "status 1 flags 5" };
    Bytes stream;
    for (const Bytes& p : packets)
        stream.insert(stream.end(), p.begin(), p.end());

    start();
    std::size_t offset = 0;
    for (const std::size_t size : GetParam().sizes(stream.size())) {
        pty.write(Bytes(stream.begin() + offset, stream.begin() + offset + size));
        offset += size;
        // Without this wait, successive writes could pile up in the terminal and be read together,
        // and the chosen cuts would be lost.
        ASSERT_TRUE(eventually([&] { return pty.pendingForSlave() == 0; }));
    }

    // The last packet in the stream produces the fifth entry, so by then the skipped packets
    // before it have been passed as well.
    ASSERT_TRUE(handler.waitForEntries(expected.size()));
    EXPECT_THAT(handler.log(), ElementsAreArray(expected));
    EXPECT_THAT(reportsSoFar(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Chunkings, SerialLinkChunkingTest, ::testing::ValuesIn(kChunkings),
    [](const ::testing::TestParamInfo<Chunking>& info) {
        // Test names may not contain spaces, so "byte by byte" becomes "byte_by_byte".
        std::string name = info.param.name;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

TEST_F(SerialLinkTest, WrongSizedKnownMessageFailsTheLink)
{
    start();
    // This message needs exactly 2 payload bytes and gets 3. The exception from payload_as() must
    // come out as a link error, close the link and keep the message from the handler.
    pty.write(frame(0x00, 3, 1, { 0x02, 0xC8, 0x00 })); // get_rssi response one byte too long
    ASSERT_TRUE(waitForReport());

    const auto r = reportsSoFar();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, ErrorType::OtherError);
    EXPECT_EQ(r[0].message,
        "Unknown connection error: Packet::payload_as(): Payload size does not match type being converted to.");
    EXPECT_FALSE(link.isOpen());
    EXPECT_THAT(handler.log(), IsEmpty());
}

TEST_F(SerialLinkTest, UnpluggedDeviceIsReported)
{
    start();
    // A completed exchange first proves that the link is reading. The reader is then between
    // packets, which is why the loss shows up as a failed header read.
    pty.write(kHelloResponse);
    ASSERT_TRUE(handler.waitForEntries(1));
    pty.closeMaster();
    ASSERT_TRUE(waitForReport());

    const auto r = reportsSoFar();
    EXPECT_EQ(r[0].type, ErrorType::HeaderReadFailed);
    EXPECT_FALSE(r[0].message.empty());
    EXPECT_FALSE(link.isOpen());
}

TEST_F(SerialLinkTest, StaleBytesOnTheLineAreDroppedOnOpen)
{
    // Half a packet left over from an earlier session would shift every later
    // header.
    pty.write({ 0x80, 0x05, 0x04 });
    // Makes sure the three bytes are waiting before the link opens. If they were kept, they would
    // join the first byte of the hello to form the header 80 05 04 00, which announces five bytes;
    // three would follow, and no entry would appear.
    ASSERT_TRUE(eventually([&] { return pty.pendingForSlave() == 3; }));
    start();
    pty.write(kHelloResponse);

    ASSERT_TRUE(handler.waitForEntries(1));
    EXPECT_THAT(handler.log(), ElementsAre("hello"));
}

TEST_F(SerialLinkTest, HandlerMaySendFromInsideADispatch)
{
    // Sends a request from within its own callback, so a send that waited for the dispatch to
    // finish would hang here.
    struct Answering : IPacketHandler {
        explicit Answering(IPacketSender& sender)
            : sender(sender)
        {
        }
        void onSystemHelloResponse() override
        {
            Packet getInfo;
            packMessage(getInfo, kSystemGetInfo);
            sender.send(getInfo);
        }
        IPacketSender& sender;
    } answering(link);
    dispatcher.addHandler(&answering);
    start();

    pty.write(kHelloResponse);
    // An empty payload, class 0 and id 8: the get_info request, read from the dongle's side.
    EXPECT_EQ(pty.read(4), (Bytes{ 0x00, 0x00, 0x00, 0x08 }));
    // The I/O thread may still be inside the handler: end it before the
    // handler goes out of scope.
    context.stop();
    dispatcher.removeHandler(&answering);
}

// Writes from several threads reach the tty whole and in each thread's order,
// also when the tty takes them in pieces.
TEST_F(SerialLinkTest, ConcurrentSendsReachTheLineIntact)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 100;
    // Header 4, then connection 1, handle 2 and length byte 1, then the value of 20: 28 bytes per
    // packet and 11200 for all 400.
    constexpr std::size_t kPacketSize = 4 + 4 + 20;
    start();

    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([this, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // The thread number fills the value and the index replaces its first byte, so
                // bytes mixed in from another thread's packet show up in the comparison.
                Bytes value(20, static_cast<std::uint8_t>(t));
                value[0] = static_cast<std::uint8_t>(i);
                Packet packet;
                packMessage(packet, kAttclientAttributeWrite, t, i, value.size(), value.data());
                link.send(packet);
            }
        });
    }
    // Reads while the senders are still running, so the terminal is drained as they fill it;
    // joining first could leave them waiting for room.
    const Bytes written = pty.read(kThreads * kPerThread * kPacketSize);
    for (auto& sender : senders)
        sender.join();

    ASSERT_EQ(written.size(), kThreads * kPerThread * kPacketSize);
    // Keeps the next expected index for each thread. Packets of different threads may interleave
    // freely, but within one thread they must count up from 0.
    std::vector<int> nextOf(kThreads, 0);
    for (std::size_t position = 0; position < written.size(); position += kPacketSize) {
        const Bytes packet(written.begin() + position, written.begin() + position + kPacketSize);
        const int thread = packet[4];
        // Must come before the lookup, since a garbled byte would index past the end of `nextOf`.
        ASSERT_LT(thread, kThreads);
        const int index = nextOf[thread]++;
        // 0x18 is the payload length 24, that is 4 + 20. The index stays below 100, so the upper
        // handle byte is 0.
        Bytes expected{ 0x00, 0x18, 0x04, 0x05, static_cast<std::uint8_t>(thread), static_cast<std::uint8_t>(index),
            0x00, 20 };
        Bytes value(20, static_cast<std::uint8_t>(thread));
        value[0] = static_cast<std::uint8_t>(index);
        expected.insert(expected.end(), value.begin(), value.end());
        ASSERT_EQ(packet, expected) << "packet at byte " << position;
    }
}
