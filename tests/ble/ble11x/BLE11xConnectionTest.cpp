// The dongle connection against the simulated dongle on a pseudo-terminal,
// and against a pseudo-terminal that never answers.

#include "ble/ble11x/BLE11xConnection.h"

#include "tests/ble/ble11x/EventWaiter.h"
#include "tests/tools/support/SimulatedDongle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

using namespace libble;
using namespace libble::ble11x;
using namespace libble::ble11x::test;
using namespace std::chrono_literals;
using vavtest::SimulatedDongle;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

constexpr auto kWait = 10s;

// Sends a command line to the simulator; true when it answered "OK".
bool simCommand(SimulatedDongle& sim, const std::string& line)
{
    const auto answer = sim.command(line);
    return answer && answer->rfind("OK", 0) == 0;
}

// A pty whose far end never answers.
class SilentPty {
public:
    SilentPty()
    {
        char name[128];
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        termios raw{};
        ::tcgetattr(slave_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave_, TCSANOW, &raw);
        path_ = name;
    }
    ~SilentPty()
    {
        ::close(slave_);
        ::close(master_);
    }
    const std::string& path() const { return path_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

bool receivedLine(SimulatedDongle& sim, const std::string& prefix)
{
    return sim.waitForLine(prefix, kWait).has_value();
}

// --- start-up outcomes ---------------------------------------------------

// Generous, so that a loaded machine does not fail a good handshake.
TransportTimings patientTimings()
{
    TransportTimings timings;
    timings.initTimeout = 3000ms;
    return timings;
}


struct StartupCase {
    const char* name;
    std::vector<std::string> simArguments; // empty: a pty that never answers
    std::function<void(const std::string& port)> construct;
    std::string expected; // exact text, or a prefix ending in ": "
};


template <typename ExceptionType>
std::function<void(const std::string&)> expectThrows(std::string* what, TransportTimings timings = {})
{
    return [what, timings](const std::string& port) {
        ConcurrentQueue<Event> events;
        try {
            BLE11xConnection connection(events, port, timings);
            *what = "no exception";
        } catch (const ExceptionType& error) {
            *what = error.what();
            // A failed start-up leaves nothing behind in the queue.
            if (events.size() != 0)
                *what += " (and events were queued)";
        } catch (const std::exception& error) {
            *what = std::string("another exception: ") + error.what();
        }
    };
}

TEST(BLE11xConnectionStartup, FailuresThrowTheirExceptionWithItsText)
{
    std::string what;
    const StartupCase cases[] = {
        { "silent dongle", {}, expectThrows<BLE11xConnection::InitializationTimeout>(&what),
            "Initialization timed out: timeout after waiting 500 milliseconds" },
        { "firmware too old", { "--firmware", "1.2.0" }, expectThrows<BLE11xConnection::VersionTooLow>(&what, patientTimings()),
            "Bluetooth Dongle firmware version insufficient: Firmware version is 1.2.0, minimum required version is "
            "1.2.1." },
        { "running scan cannot be stopped", { "--fault", "refuse=end_procedure:1:0x0180" },
            expectThrows<BLE11xConnection::UnexpectedResult>(&what, patientTimings()),
            "Unexpected result while communicating with BLE dongle: Unable to turn off discovery, received result: "
            "384" },
        { "no connection slots", { "--slots", "0" }, expectThrows<BLE11xConnection::InitializationTimeout>(&what),
            "Initialization timed out: timeout after waiting 500 milliseconds" },
        // The handshake completes only after the time-out: no host-connected
        // may escape.
        { "handshake completing too late", { "--fault", "live=1", "--fault", "slow-disconnect=1500" },
            expectThrows<BLE11xConnection::InitializationTimeout>(&what),
            "Initialization timed out: timeout after waiting 500 milliseconds" },
    };
    for (const StartupCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.simArguments.empty()) {
            SilentPty pty;
            c.construct(pty.path());
        } else {
            SimulatedDongle sim(c.simArguments);
            c.construct(sim.port());
        }
        EXPECT_EQ(what, c.expected);
    }
}

TEST(BLE11xConnectionStartup, PortThatCannotBeOpenedIsAnUnexpectedResult)
{
    ConcurrentQueue<Event> events;
    try {
        BLE11xConnection connection(events, "/nonexistent/ttyACM9");
        ADD_FAILURE() << "opened";
    } catch (const BLE11xConnection::UnexpectedResult& error) {
        EXPECT_THAT(error.what(), StartsWith("Unexpected result while communicating with BLE dongle: "));
        EXPECT_THAT(error.what(), HasSubstr("/nonexistent/ttyACM9"));
    }
    EXPECT_EQ(events.size(), 0u);
}

// The tty usually belongs to the "dialout" group: the text must say how to get
// access.
TEST(BLE11xConnectionStartup, PortWithoutPermissionNamesTheFix)
{
    // A path this process may not open for writing: a file without
    // permissions (unless run as root), or a read-only sysfs attribute.
    char file[] = "/tmp/vav-no-access-XXXXXX";
    const int fd = ::mkstemp(file);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ::chmod(file, 0);
    std::string path;
    for (const char* candidate : { static_cast<const char*>(file), "/sys/class/tty/tty0/dev" }) {
        const int probe = ::open(candidate, O_RDWR | O_NOCTTY);
        if (probe >= 0) {
            ::close(probe);
        } else if (errno == EACCES) {
            path = candidate;
            break;
        }
    }
    if (path.empty()) {
        ::unlink(file);
        GTEST_SKIP() << "no path refuses access here";
    }
    ConcurrentQueue<Event> events;
    try {
        BLE11xConnection connection(events, path);
        ADD_FAILURE() << "opened";
    } catch (const BLE11xConnection::UnexpectedResult& error) {
        EXPECT_THAT(error.what(), HasSubstr(path));
        EXPECT_THAT(error.what(), HasSubstr("dialout"));
    }
    ::unlink(file);
}

TEST(BLE11xConnectionStartup, DefaultTimingsAreTheProductValues)
{
    const TransportTimings timings;
    EXPECT_EQ(timings.searchPeriod, 1000ms);
    EXPECT_EQ(timings.initTimeout, 500ms);
    EXPECT_EQ(timings.attemptDuration, 10000ms);
}

TEST(BLE11xConnection, SmallestIntervalFollowsTheSlotCount)
{
    const std::pair<std::size_t, std::uint16_t> cases[] = { { 0, 0 }, { 1, 6 }, { 2, 8 }, { 3, 6 }, { 4, 8 }, { 7, 14 } };
    for (const auto& c : cases)
        EXPECT_EQ(BLE11xConnection::smallestConnectionInterval(c.first), c.second) << c.first << " slots";
}

// --- running connection ---------------------------------------------------

struct Running {
    explicit Running(std::vector<std::string> arguments = {}, TransportTimings timings = patientTimings())
        : sim(std::move(arguments))
        , waiter(events)
        , connection(std::make_unique<BLE11xConnection>(events, sim.port(), timings))
    {
        waiter.drain();
        sim.skipPending();
    }
    // Connects armband `index` and returns its connection handle.
    std::uint8_t connect(std::size_t index)
    {
        connection->connect(sim.armbandAddress(index));
        auto event = waiter.waitFor(
            [&](const Event& e) { return e.type() == EventType::Connected && e.address() == sim.armbandAddress(index); },
            kWait);
        if (!event)
            throw std::runtime_error("armband did not connect");
        return event->connection();
    }

    ConcurrentQueue<Event> events;
    SimulatedDongle sim;
    EventWaiter waiter;
    std::unique_ptr<BLE11xConnection> connection;
};

TEST(BLE11xConnection, AnnouncesItselfOnceAndReportsTheSlotInterval)
{
    ConcurrentQueue<Event> events;
    SimulatedDongle sim({ "--slots", "3" });
    {
        BLE11xConnection connection(events, sim.port(), patientTimings());
        EXPECT_EQ(connection.smallestConnectionInterval(), 6);
        EXPECT_TRUE(connection.isUsable());
    }
    EventWaiter waiter(events);
    waiter.drain();
    ASSERT_EQ(waiter.seen().size(), 2u);
    EXPECT_EQ(waiter.seen()[0].type(), EventType::HostConnected);
    EXPECT_EQ(waiter.seen()[1].type(), EventType::HostDisconnected);
}

// Messages the dongle sends around the end of the handshake: nothing before
// host-connected, and host-connected before anything else.
TEST(BLE11xConnection, HostConnectedIsTheFirstEvent)
{
    ConcurrentQueue<Event> events;
    SimulatedDongle sim({ "--fault", "stray" });
    BLE11xConnection connection(events, sim.port(), patientTimings());
    ASSERT_TRUE(sim.waitForLine("STRAY", kWait));
    // Answered after the stray status, so both are handled once it is seen.
    connection.requestRssi(0);
    EventWaiter waiter(events);
    ASSERT_TRUE(waiter.waitFor(EventType::Rssi, kWait));
    ASSERT_EQ(waiter.seen().size(), 3u);
    EXPECT_EQ(waiter.seen()[0].type(), EventType::HostConnected);
    EXPECT_EQ(waiter.seen()[1].type(), EventType::Connected);
    EXPECT_EQ(waiter.seen()[1].address(), sim.armbandAddress(0));
    // The RSSI answer that came during the handshake made no event.
    EXPECT_EQ(waiter.count(EventType::Rssi), 1u);
}

TEST(BLE11xConnection, ReadsWritesAndNotificationsRoundTrip)
{
    Running r;
    const std::uint8_t handle = r.connect(0);
    EXPECT_TRUE(r.sim.waitForLine("RECEIVED connect_direct", kWait));

    r.connection->readAttribute(handle, 0x03);
    auto name = r.waiter.waitFor(EventType::AttributeValue, kWait);
    ASSERT_TRUE(name);
    EXPECT_EQ(name->handle(), 0x03);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name->data()), name->dataSize()), "Simulated Vav 0");

    const std::uint8_t subscribe[] = { 0x01, 0x00 };
    r.connection->writeAttribute(handle, 0x12, subscribe, sizeof subscribe);
    EXPECT_TRUE(receivedLine(r.sim, "RECEIVED write"));
    ASSERT_TRUE(simCommand(r.sim, "battery 0 55"));
    auto battery = r.waiter.waitFor(
        [](const Event& e) { return e.type() == EventType::AttributeValue && e.handle() == 0x11; }, kWait);
    ASSERT_TRUE(battery);
    ASSERT_EQ(battery->dataSize(), 1);
    EXPECT_EQ(battery->data()[0], 55);
    EXPECT_EQ(battery->connection(), handle);
}

TEST(BLE11xConnection, ThreeArmbandsConnectThroughTheWhitelist)
{
    Running r({ "--armbands", "3" });
    r.connection->connect({ r.sim.armbandAddress(0), r.sim.armbandAddress(1), r.sim.armbandAddress(2) });
    std::set<std::uint64_t> connected;
    for (int i = 0; i < 3; ++i) {
        auto event = r.waiter.waitFor(EventType::Connected, kWait);
        ASSERT_TRUE(event) << "only " << connected.size() << " connected";
        connected.insert(event->address());
    }
    EXPECT_EQ(connected, (std::set<std::uint64_t>{ r.sim.armbandAddress(0), r.sim.armbandAddress(1),
                             r.sim.armbandAddress(2) }));
    EXPECT_TRUE(receivedLine(r.sim, "RECEIVED whitelist_clear"));
    EXPECT_TRUE(receivedLine(r.sim, "RECEIVED connect_selective"));
}

// Once an armband is connected, further ones are connected directly.
TEST(BLE11xConnection, ListWhileConnectedUsesDirectConnect)
{
    Running r({ "--armbands", "3" });
    r.connect(0);
    r.sim.skipPending();
    r.connection->connect({ r.sim.armbandAddress(1), r.sim.armbandAddress(2) });
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(r.waiter.waitFor(EventType::Connected, kWait));
    const auto lines = r.sim.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "RECEIVED whitelist_clear"), 0);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::string& line) { return line.rfind("RECEIVED connect_direct", 0) == 0; }),
        3);
}

TEST(BLE11xConnection, StatusFlagsDecideTheEvent)
{
    {
        // A parameter update (flags 0x09) after the connection reports nothing.
        Running r({ "--fault", "param-update" });
        r.connect(0);
        ASSERT_TRUE(r.sim.waitForLine("UPDATED 0", kWait));
        // Answered after the update, so the update has been handled by then.
        r.connection->requestRssi(0);
        ASSERT_TRUE(r.waiter.waitFor(EventType::Rssi, kWait));
        EXPECT_EQ(r.waiter.count(EventType::Connected), 1u);
        EXPECT_EQ(r.waiter.count(EventType::ConnectFailed), 0u);
    }
    {
        Running r({ "--fault", "connect-fail=1" });
        r.connection->connect(r.sim.armbandAddress(0));
        auto failed = r.waiter.waitFor(EventType::ConnectFailed, kWait);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->address(), r.sim.armbandAddress(0));
    }
}

// Addresses stay wanted until a status for them arrives; asking again for one
// that is still wanted changes nothing.
TEST(BLE11xConnection, WantedAddressesFollowTheStatuses)
{
    Running r({ "--armbands", "2", "--fault", "connect-fail=1" });
    r.connection->connect(r.sim.armbandAddress(0));
    ASSERT_TRUE(r.waiter.waitFor(EventType::ConnectFailed, kWait));
    // The failed address is no longer wanted: asking again starts an attempt.
    r.connect(0);

    ASSERT_TRUE(simCommand(r.sim, "sleep 1"));
    r.connection->connect(r.sim.armbandAddress(1));
    ASSERT_TRUE(r.sim.waitForLine([](const std::string& line) { return line.rfind("RECEIVED connect_direct", 0) == 0; },
        kWait));
    ASSERT_TRUE(r.sim.waitForLine([](const std::string& line) { return line.rfind("RECEIVED connect_direct", 0) == 0; },
        kWait));
    ASSERT_TRUE(r.sim.waitForLine([](const std::string& line) { return line.rfind("RECEIVED connect_direct", 0) == 0; },
        kWait));
    r.connection->connect(r.sim.armbandAddress(1));
    ASSERT_TRUE(simCommand(r.sim, "wake 1"));
    auto second = r.waiter.waitFor(EventType::Connected, kWait);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->address(), r.sim.armbandAddress(1));
    const auto lines = r.sim.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                  [](const std::string& line) { return line.rfind("RECEIVED connect_direct", 0) == 0; }),
        3);
}

// Failure events of the GAP procedures keep their kinds apart.
TEST(BLE11xConnection, ProcedureFailuresHaveTheirOwnEvents)
{
    {
        Running r({ "--fault", "refuse=discover:1" });
        r.connection->discover(true);
        ASSERT_TRUE(r.waiter.waitFor(
            [](const Event& e) {
                return e.type() == EventType::DiscoveryFailed || e.type() == EventType::ConnectProcedureFailed;
            },
            kWait));
        EXPECT_EQ(r.waiter.count(EventType::DiscoveryFailed), 1u);
    }
    {
        Running r({ "--armbands", "2", "--fault", "refuse=connect_selective:1" });
        r.connection->connect({ r.sim.armbandAddress(0), r.sim.armbandAddress(1) });
        ASSERT_TRUE(r.waiter.waitFor(
            [](const Event& e) {
                return e.type() == EventType::DiscoveryFailed || e.type() == EventType::ConnectProcedureFailed;
            },
            kWait));
        EXPECT_EQ(r.waiter.count(EventType::ConnectProcedureFailed), 1u);
    }
}

// A failed attempt of the whitelist-driven connect ends the dongle's
// procedure; the connection must go on with the armbands still wanted.
TEST(BLE11xConnection, SelectiveConnectGoesOnAfterAFailedAttempt)
{
    Running r({ "--armbands", "2", "--fault", "connect-fail=1" });
    r.connection->connect({ r.sim.armbandAddress(0), r.sim.armbandAddress(1) });
    ASSERT_TRUE(r.waiter.waitFor(EventType::ConnectFailed, kWait));
    auto connected = r.waiter.waitFor(EventType::Connected, kWait);
    ASSERT_TRUE(connected) << "nothing happened after the failed attempt";
    ASSERT_TRUE(receivedLine(r.sim, "CONNECT-FAILED"));
    ASSERT_TRUE(receivedLine(r.sim, "CONNECTED")); // printed after the command that made it
    const auto lines = r.sim.lines();
    EXPECT_GE(std::count_if(lines.begin(), lines.end(),
                  [](const std::string& line) { return line.rfind("RECEIVED connect_selective", 0) == 0; }),
        2);
}

// An operation the dongle accepts and never answers fails after the time-out,
// and the next one of that connection goes out.
TEST(BLE11xConnection, UnansweredReadTimesOut)
{
    TransportTimings timings = patientTimings();
    timings.attributeTimeout = 200ms;
    Running r({ "--fault", "mute-reads" }, timings);
    const std::uint8_t handle = r.connect(0);
    r.connection->readAttribute(handle, 0x17); // never answered
    const std::uint8_t subscribe[] = { 0x01, 0x00 };
    r.connection->writeAttribute(handle, 0x12, subscribe, sizeof subscribe);
    ASSERT_TRUE(receivedLine(r.sim, "RECEIVED read"));
    ASSERT_TRUE(receivedLine(r.sim, "RECEIVED write"));
    ASSERT_TRUE(simCommand(r.sim, "fault clear"));
    r.connection->readAttribute(handle, 0x03);
    auto name = r.waiter.waitFor(EventType::AttributeValue, kWait);
    ASSERT_TRUE(name);
    EXPECT_EQ(name->handle(), 0x03);
}

// Values and RSSI answers for handles the dongle has no slot for come from no
// connection.
TEST(BLE11xConnection, AnswersForUnknownHandlesMakeNoEvent)
{
    Running r({ "--slots", "1" });
    const std::uint8_t handle = r.connect(0);
    r.connection->requestRssi(5);
    r.connection->requestRssi(handle); // the marker: answered after the other
    auto rssi = r.waiter.waitFor(EventType::Rssi, kWait);
    ASSERT_TRUE(rssi);
    EXPECT_EQ(rssi->connection(), handle);
    EXPECT_EQ(r.waiter.count(EventType::Rssi), 1u);
}

// A read the dongle refuses at once must not hold up the ones behind it.
TEST(BLE11xConnection, RefusedReadCompletesAndTheNextOneGoesOut)
{
    Running r({ "--fault", "refuse=read:1" });
    const std::uint8_t handle = r.connect(0);
    r.connection->readAttribute(handle, 0x17);
    r.connection->readAttribute(handle, 0x03);
    auto value = r.waiter.waitFor(EventType::AttributeValue, kWait);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->handle(), 0x03);
}

// Every write ends in one completion, in the order of the writes, with the
// dongle's result; a queue that cannot take another write refuses it rather
// than lose its completion.
TEST(BLE11xConnection, EveryWriteEndsInOneCompletionInTheOrderOfTheWrites)
{
    TransportTimings timings = patientTimings();
    timings.attributeTimeout = 60s; // the muted read below stays outstanding
    Running r({ "--fault", "refuse=write:1" }, timings);
    const std::uint8_t handle = r.connect(0);
    const std::uint8_t subscribe[] = { 0x01, 0x00 };
    const std::uint8_t name[] = { 'L', 'e', 'f', 't' };
    r.connection->writeAttribute(handle, 0x12, subscribe, sizeof subscribe);
    r.connection->writeAttribute(handle, 0x03, name, sizeof name);
    std::vector<Event> written;
    for (int i = 0; i < 2; ++i) {
        auto event = r.waiter.waitFor(EventType::WriteCompleted, kWait);
        ASSERT_TRUE(event) << "write " << i;
        written.push_back(*event);
    }
    EXPECT_EQ(written[0].handle(), 0x12);
    EXPECT_EQ(written[0].connection(), handle);
    ASSERT_EQ(written[0].dataSize(), 2);
    EXPECT_EQ(written[0].data()[0] | written[0].data()[1] << 8, 0x0181) << "refused";
    EXPECT_EQ(written[1].handle(), 0x03);
    EXPECT_EQ(written[1].data()[0] | written[1].data()[1] << 8, 0) << "taken";

    ASSERT_TRUE(simCommand(r.sim, "fault mute-reads"));
    r.connection->readAttribute(handle, 0x17); // never answered: the rest waits
    ASSERT_TRUE(receivedLine(r.sim, "RECEIVED read"));
    std::size_t queued = 0;
    try {
        for (; queued < 10000; ++queued)
            r.connection->writeAttribute(handle, 0x12, subscribe, sizeof subscribe);
        ADD_FAILURE() << "the queue took every write";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Unable to write attribute: the connection's queue is full");
    }
    EXPECT_GT(queued, 0u);
    r.waiter.drain();
    EXPECT_EQ(r.waiter.count(EventType::WriteCompleted), 2u) << "no completion for a write that was not queued";
}

TEST(BLE11xConnection, OneOperationInFlightAndADisconnectionDropsTheRest)
{
    TransportTimings timings = patientTimings();
    timings.attributeTimeout = 60s; // the muted read stays outstanding
    Running r({ "--fault", "mute-reads" }, timings);
    const std::uint8_t handle = r.connect(0);
    const std::uint8_t subscribe[] = { 0x01, 0x00 };
    r.connection->writeAttribute(handle, 0x12, subscribe, sizeof subscribe);
    r.connection->readAttribute(handle, 0x17); // never answered
    r.connection->readAttribute(handle, 0x03);
    ASSERT_TRUE(receivedLine(r.sim, "RECEIVED read"));

    // A notification is no answer to the outstanding read.
    ASSERT_TRUE(simCommand(r.sim, "battery 0 20"));
    ASSERT_TRUE(r.waiter.waitFor(
        [](const Event& e) { return e.type() == EventType::AttributeValue && e.handle() == 0x11; }, kWait));
    r.connection->requestRssi(handle);
    ASSERT_TRUE(receivedLine(r.sim, "RECEIVED get_rssi"));

    ASSERT_TRUE(simCommand(r.sim, "disconnect 0"));
    ASSERT_TRUE(r.waiter.waitFor(EventType::Disconnected, kWait));
    r.connection->readAttribute(handle, 0x11); // not connected: ignored
    // Handles the dongle has no slot for come from no connection: ignored.
    const std::uint8_t value[] = { 1 };
    r.connection->readAttribute(200, 0x03);
    r.connection->writeAttribute(255, 0x03, value, 1);
    r.connection->requestRssi(handle);         // a marker that the line is quiet otherwise
    ASSERT_TRUE(receivedLine(r.sim, "RECEIVED get_rssi"));
    auto countReads = [&r] {
        const auto lines = r.sim.lines();
        return std::count_if(lines.begin(), lines.end(),
            [](const std::string& line) { return line.rfind("RECEIVED read", 0) == 0; });
    };
    EXPECT_EQ(countReads(), 1);

    // Back on the same handle: what was queued before the drop stays dropped,
    // and the link works.
    ASSERT_TRUE(simCommand(r.sim, "fault clear"));
    r.sim.skipPending();
    EXPECT_EQ(r.connect(0), handle);
    r.connection->readAttribute(handle, 0x11);
    auto battery = r.waiter.waitFor(EventType::AttributeValue, kWait);
    ASSERT_TRUE(battery);
    EXPECT_EQ(battery->handle(), 0x11);
    // The only read the dongle got since the reconnection.
    const auto read = r.sim.waitForLine("RECEIVED read", kWait);
    ASSERT_TRUE(read);
    EXPECT_THAT(*read, ::testing::EndsWith(" 11 00"));
}

TEST(BLE11xConnection, SilentDongleFailsQuietlyAndClosingReportsOnce)
{
    Running r;
    r.connect(0);
    ASSERT_TRUE(simCommand(r.sim, "fault silence"));
    r.connection->requestRssi(0);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    // The link is closed a moment before its failure is recorded: wait for both.
    while ((r.connection->isUsable() || r.connection->errorCode() == BLE11xConnection::ErrorCode::NoError)
           && std::chrono::steady_clock::now() < deadline)
        r.waiter.waitFor([](const Event&) { return false; }, 20ms);
    EXPECT_FALSE(r.connection->isUsable());
    EXPECT_EQ(r.connection->errorCode(), BLE11xConnection::ErrorCode::DongleNotResponding);

    r.sim.send("fault clear");
    r.sim.send("battery 0 10");
    r.connection->requestRssi(0);
    r.connection.reset();
    r.waiter.drain();
    EXPECT_EQ(r.waiter.count(EventType::HostDisconnected), 1u);
    EXPECT_EQ(r.waiter.count(EventType::Rssi), 0u);
}

} // namespace
