// The dongle host: requests without a dongle, and finding, losing and
// reopening the simulated dongle on a pseudo-terminal.

#include "ble/ble11x/BluetoothDongle.h"

#include "ble/ble11x/UdevDonglePortFinder.h"

#include "tests/ble/ble11x/EventWaiter.h"
#include "tests/tools/support/SimulatedDongle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <set>
#include <stdexcept>
#include <string>

using namespace libble;
using namespace libble::ble11x;
using namespace libble::ble11x::test;
using namespace std::chrono_literals;
using vavtest::SimulatedDongle;

namespace {

constexpr auto kWait = 10s;

// Sends a command line to the simulator; true when it answered "OK".
bool simCommand(SimulatedDongle& sim, const std::string& line)
{
    const auto answer = sim.command(line);
    return answer && answer->rfind("OK", 0) == 0;
}

TransportTimings fastTimings()
{
    TransportTimings timings;
    timings.searchPeriod = 50ms;
    // Generous, so that a loaded machine does not fail a good handshake.
    timings.initTimeout = 3000ms;
    return timings;
}

// Stands in for the USB lookup: reports whatever path the test sets.
class FakePortFinder : public IDonglePortFinder {
public:
    std::string findDonglePort(std::uint16_t vendorId, std::uint16_t productId) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++searches_;
        lastIdentity_ = vendorId == kDongleVendorId && productId == kDongleProductId;
        return port_;
    }
    void setPresent(const std::string& port)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        port_ = port;
    }
    void setAbsent() { setPresent(std::string()); }
    int searches() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return searches_;
    }
    bool askedForTheDongle() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lastIdentity_;
    }

private:
    mutable std::mutex mutex_;
    std::string port_;
    int searches_ = 0;
    bool lastIdentity_ = false;
};

struct Host {
    explicit Host(std::unique_ptr<FakePortFinder> fakeFinder = std::make_unique<FakePortFinder>())
        : finder(fakeFinder.get())
        , waiter(events)
        , dongle(std::make_unique<BluetoothDongle>(events, std::move(fakeFinder), fastTimings()))
    {
    }
    ConcurrentQueue<Event> events;
    FakePortFinder* finder;
    EventWaiter waiter;
    std::unique_ptr<BluetoothDongle> dongle;
};

TEST(BluetoothDongle, EveryRequestWithoutADongleIsRefusedWithItsText)
{
    Host host;
    IHost& h = *host.dongle;
    const std::uint8_t value[] = { 1 };
    const std::pair<std::function<void()>, const char*> cases[] = {
        { [&] { h.discover(true); }, "Cannot discover while Bluetooth host is disconnected" },
        { [&] { h.discover(); }, "Cannot discover while Bluetooth host is disconnected" },
        { [&] { h.connect(std::vector<std::uint64_t>{ 1, 2 }); },
            "Cannot connect to peripheral while Bluetooth host is disconnected" },
        { [&] { h.connect(std::uint64_t{ 1 }); }, "Cannot connect to peripheral while Bluetooth host is disconnected" },
        { [&] { h.disconnect(0); }, "Cannot disconnect from peripheral while Bluetooth host is disconnected" },
        { [&] { h.idle(); }, "Cannot idle while Bluetooth host is disconnected" },
        { [&] { h.requestRssi(0); }, "Cannot request RSSI while Bluetooth host is disconnected" },
        { [&] { h.writeAttribute(0, 0x19, value, 1); }, "Cannot write attribute while Bluetooth host is disconnected" },
        { [&] { h.readAttribute(0, 0x03); }, "Cannot read attribute while Bluetooth host is disconnected" },
        { [&] { h.smallestConnectionInterval(); },
            "Cannot get smallest connection interval while Bluetooth host is disconnected" },
    };
    for (const auto& c : cases) {
        try {
            c.first();
            ADD_FAILURE() << "accepted: " << c.second;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.second);
        }
    }
    EXPECT_EQ(h.rssiThreshold(), -39);
}

TEST(BluetoothDongle, NamedPortThatCannotBeOpenedFailsAndNothingIsOpen)
{
    Host host;
    EXPECT_THROW(host.dongle->connectOnPort("/nonexistent/ttyACM7"), BLE11xConnection::UnexpectedResult);
    EXPECT_FALSE(host.dongle->isConnected());
    host.dongle.reset();
    host.waiter.drain();
    EXPECT_TRUE(host.waiter.seen().empty());
}

TEST(BluetoothDongle, FoundDongleIsOpenedDroppedWhenGoneAndReopenedWhenBack)
{
    Host host;
    host.dongle->searchForDongle();
    ASSERT_FALSE(host.dongle->isConnected());

    SimulatedDongle sim;
    host.finder->setPresent(sim.port());
    ASSERT_TRUE(host.waiter.waitFor(EventType::HostConnected, kWait));
    EXPECT_TRUE(host.finder->askedForTheDongle());

    // Unplugged: the lookup no longer finds it and the pty is gone.
    host.finder->setAbsent();
    ASSERT_TRUE(simCommand(sim, "unplug"));
    ASSERT_TRUE(host.waiter.waitFor(EventType::HostDisconnected, kWait));
    EXPECT_FALSE(host.dongle->isConnected());
    EXPECT_THROW(host.dongle->discover(), std::runtime_error);

    ASSERT_TRUE(simCommand(sim, "replug"));
    auto port = sim.waitForLine("PORT ", kWait);
    ASSERT_TRUE(port);
    host.finder->setPresent(port->substr(5));
    ASSERT_TRUE(host.waiter.waitFor(EventType::HostConnected, kWait));
    EXPECT_NO_THROW(host.dongle->discover());

    host.dongle.reset();
    host.waiter.drain();
    EXPECT_EQ(host.waiter.count(EventType::HostConnected), 2u);
    EXPECT_EQ(host.waiter.count(EventType::HostDisconnected), 2u);
}

// Any failure of the link, not only the watchdog's, drops the connection;
// the dongle is opened again while it stays plugged in.
TEST(BluetoothDongle, FailedLinkIsDroppedAndReopened)
{
    const std::pair<const char*, std::function<void(BluetoothDongle&)>> cases[] = {
        // a malformed response ends the link
        { "fault wrong-size get_rssi:1", [](BluetoothDongle& dongle) { dongle.requestRssi(0); } },
        // a dongle that stops answering for a while
        { "fault silence 1500", [](BluetoothDongle&) {} },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Host host;
        SimulatedDongle sim;
        host.dongle->connectOnPort(sim.port());
        ASSERT_TRUE(host.waiter.waitFor(EventType::HostConnected, kWait));
        ASSERT_TRUE(simCommand(sim, c.first));
        c.second(*host.dongle);
        ASSERT_TRUE(host.waiter.waitFor(EventType::HostDisconnected, kWait));
        ASSERT_TRUE(host.waiter.waitFor(EventType::HostConnected, kWait));
    }
}

// Whatever goes wrong inside a search tick, the search goes on.
TEST(BluetoothDongle, SearchSurvivesALookupThatThrows)
{
    class ThrowingFinder : public FakePortFinder {
    public:
        std::string findDonglePort(std::uint16_t vendorId, std::uint16_t productId) override
        {
            const std::string port = FakePortFinder::findDonglePort(vendorId, productId);
            if (throws_-- > 0)
                throw 42; // not even a std::exception
            return port;
        }

    private:
        std::atomic<int> throws_{ 3 };
    };
    SimulatedDongle sim;
    auto finder = std::make_unique<ThrowingFinder>();
    finder->setPresent(sim.port());
    Host host(std::move(finder));
    host.dongle->searchForDongle();
    ASSERT_TRUE(host.waiter.waitFor(EventType::HostConnected, kWait));
    EXPECT_GE(host.finder->searches(), 4);
}

// A host made for a named port keeps it: no USB lookup tears it down, and it
// comes back when the path does.
TEST(BluetoothDongle, NamedPortIsKeptAndReopened)
{
    const std::string link = "/tmp/vav-dongle-test-" + std::to_string(::getpid());
    SimulatedDongle sim({ "--link", link });
    ConcurrentQueue<Event> events;
    EventWaiter waiter(events);
    auto finder = std::make_unique<FakePortFinder>();
    FakePortFinder& lookup = *finder;
    lookup.setPresent("/dev/ttyACM0"); // another dongle: must not be taken
    auto dongle = BluetoothDongle::start(events, sim.port(), std::move(finder), fastTimings());
    ASSERT_TRUE(waiter.waitFor(EventType::HostConnected, kWait));

    ASSERT_TRUE(simCommand(sim, "unplug"));
    ASSERT_TRUE(waiter.waitFor(EventType::HostDisconnected, kWait));
    ASSERT_TRUE(simCommand(sim, "replug"));
    ASSERT_TRUE(waiter.waitFor(EventType::HostConnected, kWait));
    EXPECT_EQ(lookup.searches(), 0);
    EXPECT_TRUE(dongle->isConnected());
}

// The queue's inline consumer runs on the connection's I/O thread and may
// make requests, which take the host's mutex. A dongle found gone is closed,
// which joins that thread, only after the host lets go of the mutex: a
// request made there meanwhile is answered (the dongle is gone) instead of
// waiting for the thread that waits for it.
TEST(BluetoothDongle, ARequestFromTheReaderWhileItsDongleIsDroppedIsAnswered)
{
    // Leaked should the host hang: its threads would still use it.
    auto* host = new Host;
    SimulatedDongle sim;
    std::promise<void> entered;
    std::promise<void> go;
    std::shared_future<void> goSignal = go.get_future().share();
    std::promise<bool> answer;
    std::atomic<bool> first{ true };
    host->events.setInlineConsumer([&] {
        if (!first.exchange(false))
            return;
        entered.set_value();
        if (goSignal.wait_for(kWait) != std::future_status::ready)
            return;
        answer.set_value(host->dongle->isConnected());
    });
    host->finder->setPresent(sim.port());
    host->dongle->searchForDongle();
    ASSERT_EQ(entered.get_future().wait_for(kWait), std::future_status::ready);

    // Gone while its reader is busy: the next search tick drops it and waits
    // for the reader.
    host->finder->setAbsent();
    ASSERT_TRUE(simCommand(sim, "unplug"));
    const int searches = host->finder->searches();
    while (host->finder->searches() < searches + 1)
        std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    go.set_value();

    auto answered = answer.get_future();
    if (answered.wait_for(kWait) != std::future_status::ready) {
        ADD_FAILURE() << "the request on the reader never returned";
        return;
    }
    EXPECT_FALSE(answered.get());
    EXPECT_TRUE(host->waiter.waitFor(EventType::HostDisconnected, kWait));
    host->events.setInlineConsumer(nullptr);
    delete host;
}

TEST(BluetoothDongle, ConnectToHostWhileConnectedIsRefusedAndTheSearchNeverTriesIt)
{
    Host host;
    SimulatedDongle sim;
    host.finder->setPresent(sim.port());
    host.dongle->searchForDongle();
    ASSERT_TRUE(host.waiter.waitFor(EventType::HostConnected, kWait));
    try {
        host.dongle->connectOnPort(sim.port());
        ADD_FAILURE() << "connected twice";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "BluetoothDongle: Attempt to connect to host while already connected");
    }
    // Several ticks later it is still the one connection.
    const int searches = host.finder->searches();
    while (host.finder->searches() < searches + 3)
        host.waiter.waitFor([](const Event&) { return false; }, 20ms);
    host.waiter.drain();
    EXPECT_EQ(host.waiter.count(EventType::HostConnected), 1u);
    EXPECT_EQ(host.waiter.count(EventType::HostDisconnected), 0u);
}

// End to end: scan, connect, read through the host on the simulated dongle.
TEST(BluetoothDongle, ScansConnectsAndReads)
{
    Host host;
    SimulatedDongle sim({ "--armbands", "2" });
    host.dongle->connectOnPort(sim.port());
    ASSERT_TRUE(host.waiter.waitFor(EventType::HostConnected, kWait));

    host.dongle->discover();
    std::set<std::uint64_t> seen;
    while (seen.size() < 2) {
        auto scan = host.waiter.waitFor(EventType::ScanResult, kWait);
        ASSERT_TRUE(scan);
        ASSERT_NE(scan->serviceUuid(), nullptr);
        EXPECT_EQ(scan->serviceUuid()[0], 0x42);
        EXPECT_EQ(scan->serviceUuid()[15], 0xd5);
        seen.insert(scan->address());
    }
    EXPECT_EQ(seen, (std::set<std::uint64_t>{ sim.armbandAddress(0), sim.armbandAddress(1) }));

    host.dongle->connect(std::vector<std::uint64_t>{ sim.armbandAddress(1) });
    auto connected = host.waiter.waitFor(EventType::Connected, kWait);
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->address(), sim.armbandAddress(1));
    EXPECT_TRUE(sim.waitForLine("SCANNING off", kWait));

    host.dongle->readAttribute(connected->connection(), 0x03);
    auto name = host.waiter.waitFor(EventType::AttributeValue, kWait);
    ASSERT_TRUE(name);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(name->data()), name->dataSize()), "Simulated Vav 1");
    EXPECT_EQ(host.dongle->smallestConnectionInterval(), 6);
}

TEST(UdevDonglePortFinder, FindsNothingForAnIdentityNoDeviceHas)
{
    UdevDonglePortFinder finder;
    EXPECT_EQ(finder.findDonglePort(0xFFFF, 0xFFFE), "");
}

} // namespace
