/*
 * Drives PairingManager by hand on a fake transport, without threads or a real dongle. The tests
 * play every outside part themselves: they make the user's requests, report what the transport
 * would report, and move the clock on through tick(). What is checked is the exact list of calls
 * the manager made on the transport, and the mode and state it ends in. Most cases are rows of one
 * scenario table; refused requests, refused transport calls and the log have tests of their own.
 */
#include "hub/PairingManager.h"
#include "hub/common/InvalidArgument.h"
#include "hub/common/RuntimeError.h"
#include "hub/gatt/Attributes.h"
#include "tests/hub/support/FakeContext.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace zizidu;
using hubtest::FakeContext;
using ::testing::ElementsAre;
using Mode = PairingManager::Mode;
using State = PairingManager::GapState;

namespace {

// The fake transport records these in plain hex, so kA shows up as "connect 0453005e0000", while
// log lines write it lowest byte first, as 00-00-5e-00-53-04.
constexpr std::uint64_t kA = 0x0453005E0000ull;
constexpr std::uint64_t kB = 0x0753005E0000ull;
constexpr std::uint64_t kC = 0x0253005E0000ull;

// The order of the members matters: the manager is given the context and a sink that fills
// logLines, so both must exist before it and outlive it.
struct Fixture {
    FakeContext context;
    std::vector<std::string> logLines;
    // No retry delay, and at most 3 failed attempts per address. Even with a zero delay the
    // retries here are run by later(), so each scenario decides when one happens.
    PairingManager pairing{context, [this](const std::string& line) { logLines.push_back(line); },
                           PairingManager::Options{std::chrono::milliseconds(0), 3}};

    void withDongle()
    {
        pairing.onHostConnected();
        // Empties the record, so that the expected lists start with the first call made after the
        // dongle came.
        context.takeCalls();
    }
    void scanResult(std::uint64_t address, std::int8_t rssi, bool armband = true)
    {
        auto uuid = gatt::kArmbandServiceUuid;
        // Works on a copy of the service UUID. Flipping one bit of its last byte is enough to make
        // the peripheral something other than an armband.
        if (!armband)
            uuid[15] ^= 1;
        pairing.onScanResult(address, uuid.data(), rssi);
    }
    // Runs a retry that is due.
    void later() { pairing.tick(PairingManager::Clock::now() + std::chrono::hours(1)); }
};

// One row of the table: the steps run on a fresh fixture, and `calls` is the complete list of
// transport calls in order, so a call too many fails the row just as a missing one does.
struct Scenario {
    const char* name;
    std::function<void(Fixture&)> steps;
    std::vector<std::string> calls;
    Mode mode;
    State state;
};

TEST(PairingManagerTest, Scenarios)
{
    const Scenario scenarios[] = {
        {"pair any scans and connects to a near armband alone",
         [](Fixture& f) {
             f.withDongle();
             f.pairing.pairAny(2);
             f.scanResult(kC, -40);        // too far
             f.scanResult(kB, -20, false); // not an armband
             // One step stronger than the -40 turned away above, so the two results pin the limit
             // from both sides.
             f.scanResult(kA, -39);
         },
         {"scan", "connect 0453005e0000"}, Mode::Any, State::Connecting},
        {"pair any takes one candidate at a time",
         [](Fixture& f) {
             f.withDongle();
             f.pairing.pairAny(1);
             f.scanResult(kA, -30);
             f.scanResult(kB, -30); // while kA is being connected
             // Being connected is not yet being paired: the candidate keeps its place, and kB is
             // passed over both before and after this.
             f.pairing.onConnected(kA);
             f.scanResult(kB, -30); // while kA is being paired
         },
         {"scan", "connect 0453005e0000"}, Mode::Any, State::Connecting},
        {"pair any looks for another when the candidate drops its link unpaired",
         [](Fixture& f) {
             f.withDongle();
             f.pairing.pairAny(1);
             f.scanResult(kA, -30);
             f.pairing.onConnected(kA);
             // Losing an armband that is not the candidate changes nothing. Losing kA adds "idle"
             // and "scan" to the list, after which kB may be taken.
             f.pairing.onCandidateLost(kB); // no candidate
             f.pairing.onCandidateLost(kA);
             f.scanResult(kB, -30);
         },
         {"scan", "connect 0453005e0000", "idle", "scan", "connect 0753005e0000"}, Mode::Any, State::Connecting},
        {"pair any scans again until the count is reached, then goes idle",
         [](Fixture& f) {
             f.withDongle();
             f.pairing.pairAny(2);
             f.scanResult(kA, -30);
             f.pairing.onConnected(kA);
             // The first of two: the count is not reached, so the manager goes idle and scans
             // again. The second onPaired() reaches it, which gives the last "idle" and ends the
             // mode.
             f.pairing.onPaired(kA);
             f.scanResult(kA, -30); // scans report connected armbands too
             f.scanResult(kB, -30);
             f.pairing.onConnected(kB);
             f.pairing.onPaired(kB);
         },
         {"scan", "connect 0453005e0000", "idle", "scan", "connect 0753005e0000", "idle"}, Mode::None, State::Idle},
        {"the end of pairing reconnects the known armbands",
         [](Fixture& f) {
             f.withDongle();
             f.pairing.pairAny(1);
             // The request is remembered but makes no call yet. Once kA is paired, the manager
             // goes straight from connecting to kA to connecting to kC, with no "idle" between.
             f.pairing.onReconnectRequest(kC); // not while pairing
             f.scanResult(kA, -30);
             f.pairing.onPaired(kA);
         },
         {"scan", "connect 0453005e0000", "connect 0253005e0000"}, Mode::None, State::Connecting},
        {"a rejected armband is not taken again in the same pairing",
         [](Fixture& f) {
             f.withDongle();
             f.pairing.pairAny(1);
             f.scanResult(kA, -30);
             f.pairing.onRejectedDisconnect(kA);
             // This result is as good as the first one, yet no second connect follows: the
             // rejection is remembered and the scan goes on.
             f.scanResult(kA, -30);
         },
         {"scan", "connect 0453005e0000", "idle", "scan"}, Mode::Any, State::Scanning},
        {"a paired armband waiting for its reconnection is no new pairing",
         [](Fixture& f) {
             f.withDongle();
             f.pairing.onReconnectRequest(kA);
             // Scanning takes the place of the reconnection, hence "idle" before "scan". kA stays
             // known as a paired armband, so its scan result leads to no connect.
             f.pairing.pairAny(1);
             f.scanResult(kA, -30);
         },
         {"connect 0453005e0000", "idle", "scan"}, Mode::Any, State::Scanning},
        {"pair by addresses ends when every address connected",
         [](Fixture& f) {
             f.withDongle();
             f.pairing.pairByAddresses({kA, kB});
             // Both addresses went out in one connect call, which stays in force for kB, so the
             // first connection makes no call. The second leaves nothing to wait for and brings
             // "idle".
             f.pairing.onConnected(kA);
             f.pairing.onConnected(kB);
         },
         {"connect 0453005e0000 0753005e0000", "idle"}, Mode::None, State::Idle},
        {"cancel takes the address off and connects to the rest",
         [](Fixture& f) {
             f.withDongle();
             f.pairing.pairByAddresses({kA, kB});
             // The connect is issued again with the shorter list, without going idle first.
             // Cancelling the last address leaves the list empty, which ends the pairing.
             f.pairing.cancelPairing(kA);
             f.pairing.cancelPairing(kB);
         },
         {"connect 0453005e0000 0753005e0000", "connect 0753005e0000", "idle"}, Mode::None, State::Idle},
        {"a failed connection is tried again while pairing by address",
         [](Fixture& f) {
             f.withDongle();
             f.pairing.pairByAddresses({kA});
             f.pairing.onConnectFailed(kA);
             // Runs the retry, which is the second connect in the list.
             f.later();
             f.pairing.onConnected(kA);
         },
         {"connect 0453005e0000", "connect 0453005e0000", "idle"}, Mode::None, State::Idle},
        {"pairing by address gives up after the attempt limit",
         [](Fixture& f) {
             f.withDongle();
             f.pairing.pairByAddresses({kA});
             // The first connect and two retries make three attempts. The third failure reaches
             // the limit, so the pairing ends with "idle" and the last later() finds nothing to
             // retry.
             for (int i = 0; i < 3; ++i) {
                 f.pairing.onConnectFailed(kA);
                 f.later();
             }
         },
         {"connect 0453005e0000", "connect 0453005e0000", "connect 0453005e0000", "idle"}, Mode::None,
         State::Idle},
        {"a failed connection in pair any goes back to scanning",
         [](Fixture& f) {
             f.withDongle();
             f.pairing.pairAny(1);
             f.scanResult(kA, -30);
             // Unlike pairing by address, the retry does not go back to the same armband: it scans
             // again and takes whichever good one is reported.
             f.pairing.onConnectFailed(kA);
             f.later();
         },
         {"scan", "connect 0453005e0000", "idle", "scan"}, Mode::Any, State::Scanning},
        {"failed transport procedures are retried",
         [](Fixture& f) {
             f.withDongle();
             f.pairing.pairAny(1);
             // A failed scan is started again without "idle" before it, whereas the failed connect
             // further down goes through "idle" before the new scan.
             f.pairing.onDiscoveryFailed();
             f.later();
             f.scanResult(kA, -30);
             f.pairing.onConnectProcedureFailed();
             f.later();
         },
         // Pair any looks for armbands afresh.
         {"scan", "scan", "connect 0453005e0000", "idle", "scan"}, Mode::Any, State::Scanning},
        {"reconnect requests connect at once outside pairing, and idle when all are back",
         [](Fixture& f) {
             f.withDongle();
             f.pairing.onReconnectRequest(kA);
             // The second request issues the connect again with both addresses. When kA is back,
             // the call still covers kB, so nothing is sent until both have connected.
             f.pairing.onReconnectRequest(kB);
             f.pairing.onConnected(kA);
             f.pairing.onConnected(kB);
         },
         {"connect 0453005e0000", "connect 0453005e0000 0753005e0000", "idle"}, Mode::None, State::Idle},
        {"an unpaired armband is no longer reconnected",
         [](Fixture& f) {
             f.withDongle();
             f.pairing.onReconnectRequest(kA);
             f.pairing.onReconnectRequest(kB);
             // Forgetting an address shortens the list and issues the connect again, where a
             // connection in the row above did not.
             f.pairing.forget(kA);
             f.pairing.forget(kB);
         },
         {"connect 0453005e0000", "connect 0453005e0000 0753005e0000", "connect 0753005e0000", "idle"}, Mode::None,
         State::Idle},
        {"pairing without a dongle starts when the dongle comes",
         [](Fixture& f) {
             // No withDongle() here: the request is accepted and kept, and the connect goes out
             // when the host is reported.
             f.pairing.pairByAddresses({kA});
             f.pairing.onHostConnected();
         },
         {"connect 0453005e0000"}, Mode::ByAddress, State::Connecting},
        {"losing the dongle cancels pairing",
         [](Fixture& f) {
             f.withDongle();
             f.pairing.pairAny(1);
             f.pairing.onHostDisconnected();
             // With the dongle gone neither the cancelled scan nor this request makes a transport
             // call, so "scan" stays the only entry.
             f.pairing.onReconnectRequest(kA);
         },
         {"scan"}, Mode::None, State::NoDongle},
        {"an empty address list does nothing",
         [](Fixture& f) {
             f.withDongle();
             // An empty list is accepted quietly, unlike a zero address, which throws.
             f.pairing.pairByAddresses({});
         },
         {}, Mode::None, State::Idle},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // A new fixture for each row, so that no list, retry or rejected address carries over.
        Fixture f;
        s.steps(f);
        EXPECT_EQ(f.context.calls(), s.calls);
        EXPECT_EQ(f.pairing.mode(), s.mode);
        EXPECT_EQ(f.pairing.gapState(), s.state);
    }
}

TEST(PairingManagerTest, GivingUpIsLogged)
{
    Fixture f;
    f.withDongle();
    f.pairing.pairByAddresses({kA, kB});
    // later() is not called in between: the failures alone count towards the limit. kA is then
    // taken off the list, while kB stays and keeps the pairing going.
    for (int i = 0; i < 3; ++i)
        f.pairing.onConnectFailed(kA);
    EXPECT_THAT(f.logLines,
                ElementsAre("warning: giving up pairing with vav 00-00-5e-00-53-04 after 3 failed connection attempts"));
    EXPECT_EQ(f.pairing.connectList(), std::vector<std::uint64_t>{kB});
    EXPECT_EQ(f.pairing.mode(), Mode::ByAddress);
}

struct ErrorCase {
    const char* name;
    std::function<void(PairingManager&)> call;
    int kind;
    const char* message;
};

TEST(PairingManagerTest, RefusedRequestsLeaveNothingStarted)
{
    // In the address lists the bad entry comes second, which shows that the whole list is checked
    // before anything starts: the valid kA must not be connected to either. 1 << 48 is the
    // smallest number that no longer fits in 48 bits.
    const ErrorCase cases[] = {
        {"count 0", [](PairingManager& p) { p.pairAny(0); }, 2, "Pairing count must be greater than zero"},
        {"zero address", [](PairingManager& p) { p.pairByAddresses({kA, 0}); }, 2, "MAC address cannot be zero"},
        {"wide address", [](PairingManager& p) { p.pairByAddresses({kA, 1ull << 48}); }, 2,
         "MAC address must be a 48-bit number"},
        {"cancel zero", [](PairingManager& p) { p.cancelPairing(0); }, 2, "MAC address cannot be zero"},
        {"cancel wide", [](PairingManager& p) { p.cancelPairing(1ull << 50); }, 2,
         "MAC address must be a 48-bit number"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.withDongle();
        try {
            c.call(f.pairing);
            ADD_FAILURE() << "accepted";
        } catch (const zizidu_common::ApiError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_STREQ(e.what(), c.message);
        }
        // The exception alone is not enough; a refused request must also leave the transport
        // untouched and the mode at None.
        EXPECT_TRUE(f.context.calls().empty());
        EXPECT_EQ(f.pairing.mode(), Mode::None);
    }
}

TEST(PairingManagerTest, OnePairingAtATime)
{
    Fixture f;
    f.withDongle();
    f.pairing.pairAny(1);
    // Both kinds of request are refused while one pairing runs, and neither disturbs it. After
    // stopPairing() a new one is accepted.
    for (const auto& call : std::vector<std::function<void()>>{[&] { f.pairing.pairAny(1); },
                                                                [&] { f.pairing.pairByAddresses({kA}); }}) {
        try {
            call();
            ADD_FAILURE() << "second pairing accepted";
        } catch (const zizidu_common::RuntimeError& e) {
            EXPECT_STREQ(e.what(), "Pairing already initiated");
        }
    }
    f.pairing.stopPairing();
    EXPECT_EQ(f.pairing.mode(), Mode::None);
    f.pairing.pairByAddresses({kA});
    EXPECT_EQ(f.pairing.mode(), Mode::ByAddress);
}

TEST(PairingManagerTest, PairingThatTheTransportRefusesIsNotLeftRunning)
{
    Fixture f;
    f.withDongle();
    f.context.refuse("scan");
    f.context.refuse("connect");
    // Outside an event there is a caller to tell, so the transport's failure is passed on as an
    // exception. The mode must fall back to None, or the later pairAny() would be refused as a
    // second pairing.
    EXPECT_THROW(f.pairing.pairAny(1), std::runtime_error);
    EXPECT_THROW(f.pairing.pairByAddresses({kA}), std::runtime_error);
    EXPECT_EQ(f.pairing.mode(), Mode::None);
    EXPECT_EQ(f.pairing.gapState(), State::Idle);

    f.context.allowAll();
    f.pairing.pairAny(1);
    EXPECT_EQ(f.pairing.mode(), Mode::Any);
}

TEST(PairingManagerTest, TransportFailureOnAnEventIsLoggedAndRetried)
{
    Fixture f;
    f.withDongle();
    // The count has to be 2: after one paired armband the manager still needs another and scans
    // again, which is the call that is refused. With 1 the pairing would simply end.
    f.pairing.pairAny(2);
    f.context.refuse("scan");
    // This reports an event, so the failure is not thrown at whoever delivers it. It is logged,
    // and a retry is left pending for tick().
    f.pairing.onPaired(kA);
    EXPECT_THAT(f.logLines, ElementsAre("error: refused: scan"));
    EXPECT_TRUE(f.pairing.retryPending());

    f.context.allowAll();
    // The record still holds the scan from pairAny(); emptying it makes the one "scan" below the
    // retry's own.
    f.context.takeCalls();
    f.later();
    EXPECT_THAT(f.context.calls(), ElementsAre("scan"));
    EXPECT_FALSE(f.pairing.retryPending());
}

} // namespace
