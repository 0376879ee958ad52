/*
 * Drives a whole Hub on the mock host and watches it from outside, through the events a collector
 * records, the lines the hub logs and the pairing mode. Each test asks for a pairing, waits for
 * its outcome, then compares the addresses that were reported as paired or connected. The outcomes
 * come some time after the request, so the tests wait for a condition before they check a result.
 */
#include "hub/Hub.h"
#include "tests/hub/support/EventCollector.h"
#include "tests/hub/support/Eventually.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

using namespace zizidu;
using hubtest::EventCollector;
using hubtest::eventually;
using ::testing::ElementsAre;

namespace {

// The whole hub on the transport's built-in mock host: eight peripherals,
// of which 0x04... and 0x07... are the only good armbands near enough to
// pair with any.
class HubMockHostTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Hub::Options options;
        options.host.kind = HostChoice::Kind::MockHost;
        options.logSink = [this](const std::string& line) {
            // logged() reads these lines from the test's thread while the hub may be logging from
            // another, so both sides take the lock.
            std::lock_guard<std::mutex> lock(logMutex);
            logLines.push_back(line);
        };
        // Bounds how long a connection whose first reads go unanswered is kept; the test with a
        // peripheral that is no armband has to wait this long for the drop.
        options.connectTimeout = std::chrono::milliseconds(200);
        options.pairing.retryDelay = std::chrono::milliseconds(10);
        hub = std::make_unique<Hub>("", std::move(options));
        collector = std::make_unique<EventCollector>(*hub);
        // The index is negative when the event never comes. A fatal failure here keeps the test
        // body from running on a hub without its host.
        ASSERT_GE(collector->waitForType(zizidu_event_dongle_connected), 0);
    }

    // The collector works on the hub it was given, so it has to stop before that hub is destroyed.
    void TearDown() override
    {
        collector->stop();
        hub.reset();
    }

    // A set drops repeats, so an armband that reports the same event twice counts once. The
    // handles are turned back into sessions here, which needs the hub to be alive.
    std::set<std::uint64_t> addressesOf(zizidu_event_type_t type)
    {
        std::set<std::uint64_t> addresses;
        for (const Event& e : collector->events())
            if (e.type() == type)
                addresses.insert(ArmbandSession::fromHandle(e.vav())->address());
        return addresses;
    }

    // Looks for the whole line, not a part of it, and keeps looking for a while, since a line may
    // be logged after the event a test has already seen.
    bool logged(const std::string& line)
    {
        return eventually([&] {
            std::lock_guard<std::mutex> lock(logMutex);
            return std::find(logLines.begin(), logLines.end(), line) != logLines.end();
        });
    }

    bool pairingEnded()
    {
        return eventually([&] { return hub->pairing().mode() == PairingManager::Mode::None; });
    }

    // The log sink writes to these two through the captured fixture, so they are declared before
    // the hub and outlive it.
    std::mutex logMutex;
    std::vector<std::string> logLines;
    std::unique_ptr<Hub> hub;
    std::unique_ptr<EventCollector> collector;
};

TEST_F(HubMockHostTest, PairAnyPairsExactlyTheNearGoodArmbands)
{
    hub->pairAny(2);
    ASSERT_TRUE(collector->waitUntil([](const std::vector<Event>& events) {
        return std::count_if(events.begin(), events.end(),
                             [](const Event& e) { return e.type() == zizidu_event_connected; }) == 2;
    }));
    ASSERT_TRUE(pairingEnded());
    const std::set<std::uint64_t> expected{0x0453005E0000ull, 0x0753005E0000ull};
    EXPECT_EQ(addressesOf(zizidu_event_paired), expected);
    EXPECT_EQ(addressesOf(zizidu_event_connected), expected);
    EXPECT_EQ(hub->pairing().gapState(), PairingManager::GapState::Idle);
}

// The scan reports every armband at once: while the first is connected and
// paired, the others must not be taken too.
TEST_F(HubMockHostTest, PairAnyOnePairsOne)
{
    hub->pairAny(1);
    ASSERT_TRUE(pairingEnded());
    // "paired" comes before "connected": wait for both.
    ASSERT_TRUE(collector->waitUntil([](const std::vector<Event>& events) {
        const auto has = [&](zizidu_event_type_t type) {
            return std::any_of(events.begin(), events.end(), [&](const Event& e) { return e.type() == type; });
        };
        return has(zizidu_event_paired) && has(zizidu_event_connected);
    }));
    EXPECT_EQ(addressesOf(zizidu_event_paired), std::set<std::uint64_t>{0x0453005E0000ull});
    EXPECT_EQ(addressesOf(zizidu_event_connected), std::set<std::uint64_t>{0x0453005E0000ull});
}

TEST_F(HubMockHostTest, OldFirmwareIsRejectedWithItsVersion)
{
    // Log lines write an address lowest byte first: 0x0553005E0000 appears as 00-00-5e-00-53-05.
    hub->pairByAddress(0x0553005E0000ull);
    const long index = collector->waitForType(zizidu_event_firmware_version_mismatch);
    ASSERT_GE(index, 0);
    const Event mismatch = collector->events()[std::size_t(index)];
    // The event carries four version numbers, here 0, 1, 100 and 7, while the log line shows the
    // first three. Needed version 1 is the 5 of the minimum 1.5.0.
    EXPECT_EQ(mismatch.firmwareVersion(0), 0);
    EXPECT_EQ(mismatch.firmwareVersion(1), 1);
    EXPECT_EQ(mismatch.firmwareVersion(2), 100);
    EXPECT_EQ(mismatch.firmwareVersion(3), 7);
    EXPECT_EQ(mismatch.neededFirmwareVersion(1), 5);
    EXPECT_TRUE(logged("zizidu: warning: rejecting vav 00-00-5e-00-53-05. Incompatible firmware version 0.1.100. "
                       "The SDK requires firmware version 1.x.x, minimum 1.5.0."));
    EXPECT_TRUE(addressesOf(zizidu_event_paired).empty());
}

TEST_F(HubMockHostTest, MalformedFirmwareIsRejected)
{
    // This one answers the firmware read with 2 bytes where 8 are needed, so there is no version
    // to report and the log line is what shows the rejection.
    hub->pairByAddress(0x0653005E0000ull);
    EXPECT_TRUE(logged("zizidu: warning: rejecting vav 00-00-5e-00-53-06. bad attribute data (type=23). Unable to "
                       "parse, insufficient data size (expected minimum=8, actual=2)"));
    EXPECT_TRUE(pairingEnded());
    EXPECT_TRUE(addressesOf(zizidu_event_paired).empty());
}

TEST_F(HubMockHostTest, PairingByAddressRetriesAFlakyArmband)
{
    hub->pairByAddress(0x0353005E0000ull);
    // No second request is made, so any further attempt needed to get here is the hub's own.
    ASSERT_GE(collector->waitForType(zizidu_event_connected), 0);
    EXPECT_EQ(addressesOf(zizidu_event_paired), std::set<std::uint64_t>{0x0353005E0000ull});
    EXPECT_TRUE(pairingEnded());
}

TEST_F(HubMockHostTest, PeripheralThatIsNoArmbandDoesNotKeepItsConnection)
{
    hub->pairByAddress(0x0153005E0000ull);
    EXPECT_TRUE(logged("zizidu: warning: dropping the connection of vav 00-00-5e-00-53-01: its connect-time reads "
                       "were not answered"));
    // The next request waits until this pairing is over, as it must not run into one still under
    // way.
    EXPECT_TRUE(pairingEnded());
    // The slot is free again: a good armband still pairs.
    hub->pairByAddress(0x0453005E0000ull);
    EXPECT_GE(collector->waitForType(zizidu_event_connected), 0);
}

} // namespace
