// The mock host's simulated peripherals, seen through the events it queues.

#include "ble/MockHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using libble::Event;
using libble::EventType;
using libble::MockHost;

// Addresses are 48-bit numbers that describe() prints as twelve hex digits, so this one reads
// 0153005e0000 in the expected lines. They must match peripherals the mock host knows, because a
// connect to an unknown address leaves no event.
constexpr std::uint64_t kPlain = 0x0153005E0000;
constexpr std::uint64_t kVav = 0x0253005E0000;
// Refuses two connection attempts and accepts the third, and the same cycle repeats after a
// disconnect.
constexpr std::uint64_t kFlaky = 0x0353005E0000;
constexpr std::uint64_t kNear = 0x0453005E0000;
constexpr std::uint64_t kOld = 0x0553005E0000;
// Answers the read of attribute 0x17 with two bytes where the other armbands give eight.
constexpr std::uint64_t kInvalid = 0x0653005E0000;
constexpr std::uint64_t kNear2 = 0x0753005E0000;
// Gives the same 0x17 answer as kVav on its first connection and the answer of kOld on later ones.
constexpr std::uint64_t kTurnsOld = 0x0853005E0000;

// The armband control service as scan results carry it.
const std::array<std::uint8_t, 16> kControlService = {
    0x42, 0x48, 0x12, 0x4a, 0x7f, 0x2c, 0x48, 0x47, 0xb9, 0xde, 0x04, 0xa9, 0x01, 0x00, 0x06, 0xd5};

// One line per event, so a scenario's outcome reads like its table row.
std::string describe(const Event& event)
{
    // Large enough for each fixed-format line. Attribute values vary in length, so that case uses
    // this only for one piece at a time and collects the line in a string.
    char text[128];
    switch (event.type()) {
    case EventType::ScanResult: {
        // A null pointer means the result carried no service, printed as "none". This is kept
        // apart from a UUID that is present but all zero, printed as "zero", which is what the
        // plain peripheral reports.
        const std::uint8_t* uuid = event.serviceUuid();
        const char* service = "none";
        if (uuid) {
            const std::array<std::uint8_t, 16> zero{};
            service = std::equal(uuid, uuid + 16, kControlService.begin()) ? "armband"
                : std::equal(uuid, uuid + 16, zero.begin())                ? "zero"
                                                                           : "other";
        }
        // The casts make the arguments match the format, since the 64-bit type need not be
        // unsigned long long. The padding keeps the leading zero of addresses such as
        // 0x0153005E0000.
        std::snprintf(text, sizeof text, "scan %012llx %d %s", (unsigned long long)event.address(),
                      int(event.rssi()), service);
        return text;
    }
    case EventType::Connected:
        std::snprintf(text, sizeof text, "connected %u %012llx", unsigned(event.connection()),
                      (unsigned long long)event.address());
        return text;
    case EventType::Disconnected:
        std::snprintf(text, sizeof text, "disconnected %u", unsigned(event.connection()));
        return text;
    case EventType::ConnectFailed:
        std::snprintf(text, sizeof text, "failed %012llx", (unsigned long long)event.address());
        return text;
    case EventType::Rssi:
        std::snprintf(text, sizeof text, "rssi %u %d", unsigned(event.connection()), int(event.rssi()));
        return text;
    case EventType::AttributeValue: {
        // Gives "value 0 0x11: 2c" for one byte. With no data the line ends at the colon, so an
        // empty answer still differs from no answer.
        std::string line = "value " + std::to_string(event.connection()) + " ";
        std::snprintf(text, sizeof text, "0x%02x:", unsigned(event.handle()));
        line += text;
        for (std::size_t i = 0; i < event.dataSize(); ++i) {
            std::snprintf(text, sizeof text, " %02x", unsigned(event.data()[i]));
            line += text;
        }
        return line;
    }
    case EventType::WriteCompleted:
        // The result code is the first two data bytes, low byte first, printed in decimal: 0x81
        // 0x01 would read 385. The event must therefore hold at least two bytes.
        std::snprintf(text, sizeof text, "written %u 0x%02x %u", unsigned(event.connection()), unsigned(event.handle()),
                      unsigned(event.data()[0] | event.data()[1] << 8));
        return text;
    default:
        // The host-ready event has no case of its own and comes out here as "type 6", the text the
        // tests compare with.
        return "type " + std::to_string(unsigned(event.type()));
    }
}

// Empties the queue and returns its events in order, so a second call shows only what was queued
// since. It stops as soon as the queue reports empty, so nothing else may still be adding events
// when a test relies on the result being complete.
std::vector<std::string> drain(ConcurrentQueue<Event>& queue)
{
    std::vector<std::string> lines;
    while (queue.size() != 0)
        queue.run(1, [&](const Event& event) {
            lines.push_back(describe(event));
            return true;
        });
    return lines;
}

// Joins expected event lists. The first list is taken by value, so appending to it leaves shared
// constants such as kEightScans unchanged.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One full scan in the exact order the mock host reports it. A new peripheral, or a changed signal
// strength or service, must be entered here too, since several scenarios compare against the whole
// list.
const std::vector<std::string> kEightScans = {
    "scan 0153005e0000 -40 zero",    "scan 0253005e0000 -42 armband", "scan 0353005e0000 -80 armband",
    "scan 0453005e0000 -39 armband", "scan 0553005e0000 -42 armband", "scan 0653005e0000 -42 armband",
    "scan 0753005e0000 -39 armband", "scan 0853005e0000 -42 armband",
};

// Seven bytes with no terminator. The writes pass the length 7 by hand, so it has to change along
// with this name.
const std::vector<std::uint8_t> kName7 = {'A', 'r', 'm', 'b', 'a', 'n', 'd'};

// One row of the table: steps run on a fresh, connected host, and events lists what they must
// queue, without the host-ready event. The name becomes part of the test's name, so it must be
// unique and made of letters and digits.
struct Scenario {
    const char* name;
    std::function<void(MockHost&)> steps;
    std::vector<std::string> events;
};

class MockHostScenario : public ::testing::TestWithParam<Scenario> {};

// The queue is declared before the host so that it outlives the host that puts events into it.
TEST_P(MockHostScenario, QueuesTheExpectedEvents)
{
    ConcurrentQueue<Event> queue;
    MockHost host(queue, true);
    // Draining here also keeps the start-up event out of the scenario's own list. The assertion
    // ends the test before any steps run if the start was already wrong.
    ASSERT_EQ(drain(queue), std::vector<std::string>{"type 6"}) << "exactly one host-ready event";
    GetParam().steps(host);
    EXPECT_EQ(drain(queue), GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(
    Peripherals, MockHostScenario,
    ::testing::Values(
        Scenario{"ScanReportsAllEightInOrderOnce",
                 [](MockHost& h) {
                     // Only the first call starts a scan. The other two find it running and add
                     // nothing, so eight lines are expected and not twenty-four.
                     h.discover(true);
                     h.discover(true);
                     h.discover();
                 },
                 kEightScans},
        Scenario{"ScanAgainAfterStopOrIdle",
                 [](MockHost& h) {
                     // Three scans start here: the first call, the one after the explicit stop,
                     // and the one after idle(), which also ends a scan. Each reports all eight
                     // peripherals again.
                     h.discover();
                     h.discover(false);
                     h.discover(true);
                     h.idle();
                     h.discover();
                 },
                 kEightScans + kEightScans + kEightScans},
        Scenario{"ScanAlsoReportsConnectedPeripherals",
                 [](MockHost& h) {
                     // Connecting takes nothing out of the scan: kNear still appears among the
                     // eight results.
                     h.connect(kNear);
                     h.discover();
                 },
                 std::vector<std::string>{"connected 0 0453005e0000"} + kEightScans},
        Scenario{"FlakyArmbandConnectsAtEveryThirdAttempt",
                 [](MockHost& h) {
                     for (int i = 0; i < 3; ++i)
                         h.connect(kFlaky);
                     // Without this the peripheral would still be connected and the next three
                     // attempts would be dropped without any event.
                     h.disconnect(0);
                     for (int i = 0; i < 3; ++i)
                         h.connect(kFlaky);
                 },
                 {"failed 0353005e0000", "failed 0353005e0000", "connected 0 0353005e0000", "disconnected 0",
                  "failed 0353005e0000", "failed 0353005e0000", "connected 0 0353005e0000"}},
        Scenario{"LowestFreeSlotIsTaken",
                 [](MockHost& h) {
                     // The first two connects take slots 0 and 1. Once slot 0 is free, kVav gets
                     // it rather than slot 2, and the list then fills slots 2 and 3 in the order
                     // given.
                     h.connect(kNear);
                     h.connect(kNear2);
                     h.disconnect(0);
                     h.connect(kVav);
                     h.connect(std::vector<std::uint64_t>{kOld, kPlain});
                 },
                 {"connected 0 0453005e0000", "connected 1 0753005e0000", "disconnected 0",
                  "connected 0 0253005e0000", "connected 2 0553005e0000", "connected 3 0153005e0000"}},
        Scenario{"ConnectsThatCannotActAreDropped",
                 [](MockHost& h) {
                     // Only the first connect and the first disconnect of slot 0 leave events. The
                     // rest must neither throw nor report a failure, and the last call finds its
                     // slot already empty.
                     h.connect(kNear);
                     h.connect(kNear);                  // already connected
                     h.connect(std::uint64_t(0x0953005E0000)); // unknown
                     h.disconnect(1);                   // empty slot
                     h.disconnect(0);
                     h.disconnect(0);
                 },
                 {"connected 0 0453005e0000", "disconnected 0"}},
        Scenario{"ConnectionNumbersOutsideTheTableAreIgnored",
                 [](MockHost& h) {
                     h.connect(kNear);
                     const std::uint8_t byte = 1;
                     // The table has slots 0 to 7, so 8 is the first number past its end and 255
                     // the largest the type can hold. Even the write must stay without a
                     // completion event.
                     for (std::uint8_t c : {std::uint8_t(8), std::uint8_t(255)}) {
                         h.disconnect(c);
                         h.requestRssi(c);
                         h.writeAttribute(c, 0x03, &byte, 1);
                         h.readAttribute(c, 0x17);
                     }
                 },
                 {"connected 0 0453005e0000"}},
        Scenario{"ArmbandAttributes",
                 [](MockHost& h) {
                     // The 0x03 answer holds the bytes of "Mock Vav", the built-in name that the
                     // concurrency test also accepts. The unknown attribute 0x19 leaves no line
                     // between that answer and the RSSI, which equals the value from the scan.
                     h.connect(kVav);
                     h.readAttribute(0, 0x17);
                     h.readAttribute(0, 0x11);
                     h.readAttribute(0, 0x15);
                     h.readAttribute(0, 0x03);
                     h.readAttribute(0, 0x19); // no such attribute
                     h.requestRssi(0);
                 },
                 {"connected 0 0253005e0000", "value 0 0x17: 01 00 05 00 6f 00 07 00", "value 0 0x11: 2c",
                  "value 0 0x15: 11 ff 00 00 00 00 04 00 02 05 01 00 00 00 00 00 00 00 00 00",
                  "value 0 0x03: 4d 6f 63 6b 20 56 61 76", "rssi 0 -42"}},
        Scenario{"FirmwareOfOldAndMalformedArmbands",
                 [](MockHost& h) {
                     // The order of the connects decides the slots: kOld is 0 and kInvalid is 1.
                     // The last read shows that only the 0x17 answer of kInvalid is malformed.
                     h.connect(kOld);
                     h.connect(kInvalid);
                     h.readAttribute(0, 0x17);
                     h.readAttribute(1, 0x17);
                     h.readAttribute(1, 0x11);
                 },
                 {"connected 0 0553005e0000", "connected 1 0653005e0000", "value 0 0x17: 00 00 01 00 64 00 07 00",
                  "value 1 0x17: 12 34", "value 1 0x11: 2c"}},
        Scenario{"FirmwareTurnsOldFromTheSecondConnection",
                 [](MockHost& h) {
                     // Disconnecting in each pass makes every connect a new one and keeps the slot
                     // at 0. Pass one reads 01 00 05 00 and so on, passes two and three read 00 00
                     // 01 00.
                     for (int i = 0; i < 3; ++i) {
                         h.connect(kTurnsOld);
                         h.readAttribute(0, 0x17);
                         h.disconnect(0);
                     }
                 },
                 {"connected 0 0853005e0000", "value 0 0x17: 01 00 05 00 6f 00 07 00", "disconnected 0",
                  "connected 0 0853005e0000", "value 0 0x17: 00 00 01 00 64 00 07 00", "disconnected 0",
                  "connected 0 0853005e0000", "value 0 0x17: 00 00 01 00 64 00 07 00", "disconnected 0"}},
        Scenario{"NameIsWrittenAndReadBackAndOtherWritesAreIgnored",
                 [](MockHost& h) {
                     // Both writes complete with result 0, but only the one to 0x03 has an effect:
                     // the 0x17 read still gives the built-in bytes. A null pointer is passed only
                     // together with length 0, which clears the name.
                     h.connect(kNear);
                     h.writeAttribute(0, 0x03, kName7.data(), 7);
                     h.writeAttribute(0, 0x17, kName7.data(), 7);
                     h.readAttribute(0, 0x03);
                     h.readAttribute(0, 0x17);
                     h.writeAttribute(0, 0x03, nullptr, 0);
                     h.readAttribute(0, 0x03); // an empty name is still an answer
                 },
                 {"connected 0 0453005e0000", "written 0 0x03 0", "written 0 0x17 0",
                  "value 0 0x03: 41 72 6d 62 61 6e 64", "value 0 0x17: 01 00 05 00 6f 00 07 00", "written 0 0x03 0",
                  "value 0 0x03:"}},
        Scenario{"PlainPeripheralHasNoAttributes",
                 [](MockHost& h) {
                     // The write is still acknowledged with result 0 although nothing can be read
                     // back. The RSSI line directly after it shows that neither read queued an
                     // event.
                     h.connect(kPlain);
                     h.writeAttribute(0, 0x03, kName7.data(), 7);
                     h.readAttribute(0, 0x03);
                     h.readAttribute(0, 0x17);
                     h.requestRssi(0);
                 },
                 {"connected 0 0153005e0000", "written 0 0x03 0", "rssi 0 -40"}}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.name; });

TEST(MockHost, ReadLongerThanAnEventHoldsFailsWithTheEventsText)
{
    ConcurrentQueue<Event> queue;
    MockHost host(queue, true);
    host.connect(kNear);
    // Parentheses make 23 copies of the letter; braces would make a list of two bytes. The longest
    // value read elsewhere in these tests is 20 bytes.
    const std::vector<std::uint8_t> longName(23, 'x');
    // The long name is accepted and the write completes. The limit shows only on the read, when
    // the value has to be packed into an event.
    host.writeAttribute(0, 0x03, longName.data(), std::uint8_t(longName.size()));
    try {
        host.readAttribute(0, 0x03);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Event::Event() - Attribute data too large");
    }
    // The failed read leaves no partial event, and those queued before it are still there.
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"type 6", "connected 0 0453005e0000", "written 0 0x03 0"}));
}

// Building the host with false makes each request throw its own message, while the two plain
// getters keep answering. Even the host-ready event is missing from the queue.
TEST(MockHost, DisconnectedHostRefusesEveryRequestAndReportsNothing)
{
    struct Row {
        std::function<void(MockHost&)> call;
        const char* message;
    };
    // The write row captures this by reference, so it has to stay alive until the rows have been
    // called.
    const std::uint8_t byte = 0;
    const std::vector<Row> rows = {
        {[](MockHost& h) { h.discover(true); }, "Cannot discover while mock host is disconnected."},
        {[](MockHost& h) { h.discover(false); }, "Cannot discover while mock host is disconnected."},
        {[](MockHost& h) { h.discover(); }, "Cannot discover while mock host is disconnected."},
        {[](MockHost& h) { h.idle(); }, "Cannot discover while mock host is disconnected."},
        {[](MockHost& h) { h.connect(kNear); },
         "Cannot connect to mock peripheral while mock host is disconnected."},
        {[](MockHost& h) { h.connect(std::vector<std::uint64_t>{kNear}); },
         "Cannot connect to mock peripheral while mock host is disconnected."},
        {[](MockHost& h) { h.disconnect(0); },
         "Cannot disconnect from mock peripheral while mock host is disconnected."},
        {[](MockHost& h) { h.requestRssi(0); }, "Cannot request RSSI while mock host is disconnected."},
        {[&](MockHost& h) { h.writeAttribute(0, 0x03, &byte, 1); },
         "Cannot write attribute while mock host is disconnected."},
        {[](MockHost& h) { h.readAttribute(0, 0x17); }, "Cannot read attribute while mock host is disconnected."},
    };
    ConcurrentQueue<Event> queue;
    MockHost host(queue, false);
    for (const Row& row : rows) {
        // Each row has its own try block and a non-fatal failure, so one request that does not
        // throw still lets the remaining rows run.
        try {
            row.call(host);
            ADD_FAILURE() << "no exception; expected " << row.message;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), row.message);
        }
    }
    EXPECT_EQ(host.smallestConnectionInterval(), 6);
    EXPECT_EQ(host.rssiThreshold(), -39);
    EXPECT_EQ(queue.size(), 0u);
}

// Regression for the mock host's unguarded tables: the hub's worker and the
// armband command threads call it at once. Replaying the queued events must
// show a consistent slot table (no slot given twice, no peripheral connected
// twice); the ThreadSanitizer run also watches the name and counters.
TEST(MockHost, ConcurrentRequestsKeepTheSlotTableConsistent)
{
    ConcurrentQueue<Event> queue;
    MockHost host(queue, true);
    // Each thread connects only its own address. With four peripherals and the lowest free slot
    // always taken, slots 0 to 3 are enough, which is why the threads pick slots modulo 4.
    const std::vector<std::uint64_t> addresses = {kVav, kFlaky, kNear, kTurnsOld};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < addresses.size(); ++t) {
        // The index is copied because the loop goes on changing it. The rest is shared by
        // reference, which holds because the threads are joined before those variables end.
        threads.emplace_back([&, t] {
            // Thread 2 writes "t2x". The fixed first and last letters let the replay recognise a
            // whole name without knowing which thread wrote it.
            const std::uint8_t name[3] = {'t', std::uint8_t('0' + t), 'x'};
            for (int i = 0; i < 500; ++i) {
                host.connect(addresses[t]);
                // Thread 1 uses slot 0 when i is 3. The slot moves on with each pass and is not
                // tied to the thread's own peripheral, so threads also write to, read from and
                // disconnect each other's connections.
                const std::uint8_t slot = std::uint8_t((i + t) % 4);
                host.writeAttribute(slot, 0x03, name, 3);
                host.readAttribute(slot, 0x03);
                host.requestRssi(slot);
                // Switches the scan on at i = 0, 14, 28 and off at 7, 21, 35, so scanning overlaps
                // with the other requests.
                if (i % 7 == 0)
                    host.discover(i % 14 == 0);
                host.disconnect(slot);
            }
        });
    }
    // The replay stops when the queue is empty, so every producer must have finished first.
    for (auto& thread : threads)
        thread.join();

    // Rebuilds the slot table from the events alone. Zero marks a free slot, which works because
    // none of the addresses is zero.
    std::array<std::uint64_t, 8> slots{};
    std::size_t connects = 0;
    while (queue.size() != 0) {
        queue.run(1, [&](const Event& event) {
            if (event.type() == EventType::Connected) {
                ++connects;
                // This needs events queued in the order the table changed: if a reconnect overtook
                // the disconnect that freed its slot, the slot would look given twice.
                EXPECT_EQ(slots.at(event.connection()), 0u) << "slot " << int(event.connection()) << " given twice";
                for (std::uint64_t held : slots)
                    EXPECT_NE(held, event.address()) << "peripheral connected twice";
                slots.at(event.connection()) = event.address();
            } else if (event.type() == EventType::Disconnected) {
                EXPECT_NE(slots.at(event.connection()), 0u) << "disconnect of an empty slot";
                slots.at(event.connection()) = 0;
            } else if (event.type() == EventType::AttributeValue) {
                // Some thread's whole name, or the name it was built with.
                const std::string name(reinterpret_cast<const char*>(event.data()), event.dataSize());
                EXPECT_TRUE(name == "Mock Vav" || (name.size() == 3 && name[0] == 't' && name[2] == 'x')) << name;
            }
            // After one mismatch the rebuilt table no longer fits the events, so the replay ends
            // instead of piling up follow-on failures.
            return !::testing::Test::HasFailure();
        });
        if (::testing::Test::HasFailure())
            break;
    }
    // Without any connection the slot checks above would never have run, and the test would pass
    // without proving anything.
    EXPECT_GT(connects, 0u);
}

} // namespace
