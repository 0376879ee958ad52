/*
 * Makes requests of a GapCoordinator, answers them with scripted dongle messages, and compares the
 * command texts sent and the lines its owner receives. The coordinator runs one procedure at a
 * time, so much of this is about what happens to a request made while another is still running or
 * stopping. Reading the commands empties their record, so a second check in a test sees only what
 * was sent since the first, whereas the owner's lines accumulate.
 */
#include "ble/ble11x/GapCoordinator.h"

#include "tests/ble/ble11x/DongleScript.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace libble::ble11x;
using namespace libble::ble11x::test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Addresses as the owner passes them, and the bytes they become on the wire.
constexpr std::uint64_t kA = 0x101112131415;
constexpr std::uint64_t kB = 0x202122232425;
constexpr std::uint64_t kC = 0x303132333435;
const Bytes a = addressBytes(0x10);
const Bytes b = addressBytes(0x20);
// The last four numbers are the ones the Fixture passes to the coordinator's constructor.
const std::string kConnectA = "connect_direct 101112131415 0 6 6 64 0";
const std::string kConnectB = "connect_direct 202122232425 0 6 6 64 0";
const std::string kConnectC = "connect_direct 303132333435 0 6 6 64 0";
const std::string kSelective = "connect_selective 6 6 64 0";

struct Fixture {
    Fixture()
        : coordinator(script.factory, 6, 6, 64, 0,
              [this](std::uint64_t address, const ServiceUuid& uuid, std::int8_t rssi) {
                  // Twelve hex digits keep an address's leading zeros. Only the first UUID byte is
                  // printed, which is enough to tell which end of the UUID came first.
                  char text[64];
                  std::snprintf(text, sizeof text, "scan %012llx %02x %d", static_cast<unsigned long long>(address),
                      uuid[0], rssi);
                  owner.push_back(text);
              },
              [this](GapCoordinator::ErrorType type, const std::string& message) {
                  owner.push_back("error " + std::to_string(static_cast<int>(type)) + ": " + message);
              })
    {
    }
    // Order matters: the coordinator is built from script.factory and its callbacks append to
    // owner, so both must be constructed before it and destroyed after it.
    DongleScript script;
    std::vector<std::string> owner;
    GapCoordinator coordinator;
};

TEST(GapCoordinator, ConnectWhileScanningStopsTheScanFirst)
{
    Fixture f;
    f.coordinator.discover({});
    f.script.deliver(dongle::discoverResponse(0));
    f.coordinator.connectSelective({ kA, kB });
    EXPECT_THAT(f.script.commands(), ElementsAre("discover 1", "end_procedure"));

    // The whitelist may be touched only once the dongle has confirmed that the scan ended.
    f.script.deliver(dongle::endProcedureResponse(0));
    EXPECT_THAT(f.script.commands(), ElementsAre("whitelist_clear"));
    EXPECT_THAT(f.owner, IsEmpty());
}

// A is already on its way when B and C arrive. C replaces B as the waiting request, so B never
// reaches the dongle, and C starts only after A has been ended.
TEST(GapCoordinator, OnlyTheLastOfSeveralWaitingRequestsRuns)
{
    Fixture f;
    f.coordinator.connectDirect({ kA });
    f.coordinator.connectDirect({ kB });
    f.coordinator.connectDirect({ kC });
    f.script.deliver({ dongle::connectDirectResponse(0), dongle::endProcedureResponse(0) });
    EXPECT_THAT(f.script.commands(), ElementsAre(kConnectA, "end_procedure", kConnectC));
}

TEST(GapCoordinator, IdleStopsAConnectAndStartsNothing)
{
    Fixture f;
    f.coordinator.connectDirect({ kA });
    f.coordinator.idle();
    f.script.deliver({ dongle::connectDirectResponse(0), dongle::endProcedureResponse(0) });
    EXPECT_THAT(f.script.commands(), ElementsAre(kConnectA, "end_procedure"));
    // The slot is free again: a new request starts at once.
    f.coordinator.connectDirect({ kB });
    EXPECT_THAT(f.script.commands(), ElementsAre(kConnectB));
}

TEST(GapCoordinator, DiscoverWhileScanningDoesNothing)
{
    Fixture f;
    f.coordinator.discover({});
    f.script.deliver(dongle::discoverResponse(0));
    f.coordinator.discover({});
    EXPECT_THAT(f.script.commands(), ElementsAre("discover 1"));
}

// A scan asked for while the previous one is being stopped must not be lost.
TEST(GapCoordinator, DiscoverWhileAScanIsStoppingScansAgainAfterwards)
{
    Fixture f;
    f.coordinator.discover({});
    f.script.deliver(dongle::discoverResponse(0));
    // idle() has sent end_procedure but has no answer yet, so the discover() that follows cannot
    // rely on the running scan as it does in the test above; it has to wait and start a new one.
    f.coordinator.idle();
    f.coordinator.discover({});
    f.script.deliver(dongle::endProcedureResponse(0));
    EXPECT_THAT(f.script.commands(), ElementsAre("discover 1", "end_procedure", "discover 1"));
}

TEST(GapCoordinator, RejectedWhitelistFallsBackToDirectConnect)
{
    Fixture f;
    f.coordinator.connectSelective({ kA, kB });
    // Any nonzero result rejects the address. The second append is then skipped and the
    // coordinator connects directly to the first address, without telling the owner.
    f.script.deliver({ dongle::whitelistClearResponse(), dongle::whitelistAppendResponse(0x0181) });
    EXPECT_THAT(f.script.commands(),
        ElementsAre("whitelist_clear", "whitelist_append 101112131415 0", kConnectA));
    EXPECT_THAT(f.owner, IsEmpty());
}

TEST(GapCoordinator, MoreAddressesThanTheWhitelistHoldsConnectDirectly)
{
    Fixture f;
    std::vector<std::uint64_t> nine;
    // Adding i << 40 changes only the top address byte, 0x10 up to 0x18, which gives nine distinct
    // addresses.
    for (std::uint64_t i = 0; i < 9; ++i)
        nine.push_back(kA + (i << 40));
    f.coordinator.connectSelective(nine);
    // The refusal is posted rather than returned, so the direct connect appears only after pending
    // work has run. No whitelist command is sent before it.
    f.script.runPending();
    EXPECT_THAT(f.script.commands(), ElementsAre(kConnectA));
    EXPECT_THAT(f.owner, IsEmpty());
}

TEST(GapCoordinator, FailuresReachTheOwnerWithTheirKind)
{
    {
        Fixture f;
        f.coordinator.connectSelective({ kA, kB });
        // There is one append response per address, so both are accepted and it is the connect
        // itself that fails. The owner's text shows 0x0181 in decimal, 385.
        f.script.deliver({ dongle::whitelistClearResponse(), dongle::whitelistAppendResponse(0),
            dongle::whitelistAppendResponse(0), dongle::connectSelectiveResponse(0x0181) });
        EXPECT_THAT(f.owner, ElementsAre("error 1: Connect Selective Response: 385"));
    }
    {
        Fixture f;
        f.coordinator.discover({});
        f.script.deliver(dongle::discoverResponse(0x0181));
        EXPECT_THAT(f.owner, ElementsAre("error 2: Failed to start discovery. (result = 385)"));
    }
    {
        // The whitelist refuses an empty list inside start(): reported later,
        // not from inside the request.
        Fixture f;
        f.coordinator.connectSelective({});
        EXPECT_THAT(f.owner, IsEmpty());
        f.script.runPending();
        EXPECT_THAT(f.owner, ElementsAre("error 1: Provided whitelist is empty."));
    }
}

// With a request waiting, the failed scan is not reported to the owner. It never started, so no
// end_procedure is needed before the connect.
TEST(GapCoordinator, FailureWithARequestWaitingRunsTheRequestInstead)
{
    Fixture f;
    f.coordinator.discover({});
    f.coordinator.connectDirect({ kA });
    f.script.deliver(dongle::discoverResponse(0x0181));
    EXPECT_THAT(f.script.commands(), ElementsAre("discover 1", kConnectA));
    EXPECT_THAT(f.owner, IsEmpty());
}

TEST(GapCoordinator, ProcedureEndingInsideItsStartFreesTheSlot)
{
    Fixture f;
    f.coordinator.connectDirect({});
    f.coordinator.discover({}); // waits for the empty connect to report
    // The empty connect has ended but its report is still queued, so it holds the slot and
    // discover() must wait.
    EXPECT_THAT(f.script.commands(), IsEmpty());
    f.script.runPending();
    EXPECT_THAT(f.script.commands(), ElementsAre("discover 1"));
}

TEST(GapCoordinator, ScanResultsReachTheOwnerWithTheirAddressValue)
{
    Fixture f;
    f.coordinator.discover({});
    // The length byte 17 covers the type byte 0x06 and 16 UUID bytes, so the whole field takes 18
    // bytes. 0x42 is the first UUID byte on the line and also uuid[0] for the owner.
    Bytes data{ 17, 0x06, 0x42 };
    data.resize(18, 0x00);
    f.script.deliver({ dongle::discoverResponse(0), dongle::scanResponse(-41, a, data) });
    EXPECT_THAT(f.owner, ElementsAre("scan 101112131415 42 -41"));
}

TEST(GapCoordinator, DestroyedWhileAProcedureRunsSendsNothingMore)
{
    DongleScript script;
    auto coordinator = std::make_unique<GapCoordinator>(script.factory, 6, 6, 64, 0, nullptr, nullptr);
    coordinator->connectDirect({ kA, kB });
    EXPECT_THAT(script.commands(), ElementsAre(kConnectA));
    coordinator.reset();
    // Thirty seconds give leftover timers the chance to fire, and the late responses then look for
    // handlers still registered. Either would show up as a command.
    script.advance(std::chrono::seconds(30));
    script.deliver({ dongle::connectDirectResponse(0), dongle::endProcedureResponse(0) });
    EXPECT_THAT(script.commands(), IsEmpty());
}

} // namespace
