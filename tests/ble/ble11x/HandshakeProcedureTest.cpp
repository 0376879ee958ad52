/*
 * Plays dongle message sequences to the handshake procedure and checks the commands it sends and
 * the one outcome it reports. The path to success is hello, firmware version, ending any running
 * procedure, asking for the connection slots, then one status per slot; slots found live are
 * disconnected before completion is reported with the slot count. The table covers the variations,
 * and a separate test covers messages and starts outside the procedure's active time.
 */
#include "ble/ble11x/IHandshakeProcedure.h"

#include "tests/ble/ble11x/DongleScript.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace libble::ble11x;
using namespace libble::ble11x::test;
using ::testing::ElementsAreArray;

namespace {

// The messages are delivered in one go after start(), so commands lists everything sent during the
// whole case, in order.
struct HandshakeCase {
    const char* name;
    std::vector<Bytes> messages;
    std::vector<std::string> commands;
    std::string outcome; // "" while it has not reported
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of dumping the structure.
void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.name; }

// The bytes are 00 to 05, not all zeros. In the table a slot with this address counts as free when
// its flags are 0.
const Bytes kNoAddress = addressBytes(0);
const std::vector<Bytes> kUpToSlots = {
    dongle::helloResponse(),
    dongle::getInfoResponse(1, 2, 1),
    dongle::endProcedureResponse(0),
};
// Four commands against three responses: start() sends hello by itself, and each response triggers
// the next command.
const std::vector<std::string> kCommandsUpToSlots = { "hello", "get_info", "end_procedure", "get_connections" };

std::vector<Bytes> upToSlots(std::vector<Bytes> more)
{
    std::vector<Bytes> all = kUpToSlots;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

std::vector<std::string> commandsUpToSlots(std::vector<std::string> more)
{
    std::vector<std::string> all = kCommandsUpToSlots;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

class HandshakeTable : public ::testing::TestWithParam<HandshakeCase> {
};

// Every report is appended to outcomes, so a second completion or error fails the comparison with
// a single expected text.
TEST_P(HandshakeTable, SendsCommandsAndReportsOnce)
{
    const HandshakeCase& c = GetParam();
    DongleScript script;
    std::vector<std::string> outcomes;
    auto handshake = script.factory.createHandshakeProcedure();
    handshake->setCompletionHandler([&](int slots) { outcomes.push_back("complete " + std::to_string(slots)); });
    handshake->setErrorHandler([&](IHandshakeProcedure::ErrorType type, const std::string& message) {
        outcomes.push_back("error " + std::to_string(static_cast<int>(type)) + ": " + message);
    });

    handshake->start();
    script.deliver(c.messages);

    EXPECT_THAT(script.commands(), ElementsAreArray(c.commands));
    // An empty outcome means the handshake must still be waiting, which is different from having
    // failed.
    if (c.outcome.empty())
        EXPECT_TRUE(outcomes.empty());
    else
        EXPECT_THAT(outcomes, ElementsAreArray({ c.outcome }));
}

// Versions compare number by number: 1.2.0 is below the minimum 1.2.1, while 1.10.0 passes because
// 10 exceeds 2, and 2.0.0 passes despite its smaller minor and patch. For end_procedure, 385 is
// accepted like 0, but 384 is an error. In the live slot cases, flags 0x05 on slot 1 of 3 cause
// "disconnect 1"; "complete 3" follows only once disconnected(1) arrives. Handles 7 and 9 with one
// slot are skipped and do not count towards the statuses awaited.
INSTANTIATE_TEST_SUITE_P(Handshake, HandshakeTable,
    ::testing::Values(
        HandshakeCase{ "firmware_1_2_1_passes",
            upToSlots({ dongle::getConnectionsResponse(2), dongle::connectionStatus(0, 0, kNoAddress),
                dongle::connectionStatus(1, 0, kNoAddress) }),
            kCommandsUpToSlots, "complete 2" },
        HandshakeCase{ "firmware_1_2_0_is_too_old",
            { dongle::helloResponse(), dongle::getInfoResponse(1, 2, 0), dongle::endProcedureResponse(0) },
            { "hello", "get_info" },
            "error 1: Firmware version is 1.2.0, minimum required version is 1.2.1." },
        HandshakeCase{ "firmware_2_0_0_passes",
            { dongle::helloResponse(), dongle::getInfoResponse(2, 0, 0) }, { "hello", "get_info", "end_procedure" },
            "" },
        HandshakeCase{ "firmware_1_10_0_passes",
            { dongle::helloResponse(), dongle::getInfoResponse(1, 10, 0) }, { "hello", "get_info", "end_procedure" },
            "" },
        HandshakeCase{ "end_procedure_385_means_nothing_was_running",
            { dongle::helloResponse(), dongle::getInfoResponse(1, 3, 1), dongle::endProcedureResponse(385),
                dongle::getConnectionsResponse(1), dongle::connectionStatus(0, 0, kNoAddress) },
            kCommandsUpToSlots, "complete 1" },
        HandshakeCase{ "end_procedure_384_fails",
            { dongle::helloResponse(), dongle::getInfoResponse(1, 3, 1), dongle::endProcedureResponse(384),
                dongle::getConnectionsResponse(1) },
            { "hello", "get_info", "end_procedure" }, "error 2: Unable to turn off discovery, received result: 384" },
        HandshakeCase{ "live_slot_is_disconnected_before_completion",
            upToSlots({ dongle::getConnectionsResponse(3), dongle::connectionStatus(0, 0, kNoAddress),
                dongle::connectionStatus(1, 0x05, addressBytes(1)), dongle::connectionStatus(2, 0, kNoAddress),
                dongle::disconnected(1) }),
            commandsUpToSlots({ "disconnect 1" }), "complete 3" },
        HandshakeCase{ "live_slot_still_open_keeps_it_waiting",
            upToSlots({ dongle::getConnectionsResponse(3), dongle::connectionStatus(0, 0, kNoAddress),
                dongle::connectionStatus(1, 0x05, addressBytes(1)), dongle::connectionStatus(2, 0, kNoAddress) }),
            commandsUpToSlots({ "disconnect 1" }), "" },
        HandshakeCase{ "handle_beyond_the_slots_is_ignored",
            upToSlots({ dongle::getConnectionsResponse(1), dongle::connectionStatus(7, 0x05, kNoAddress),
                dongle::disconnected(9), dongle::connectionStatus(0, 0, kNoAddress) }),
            kCommandsUpToSlots, "complete 1" },
        HandshakeCase{ "zero_slots_never_completes",
            upToSlots({ dongle::getConnectionsResponse(0), dongle::connectionStatus(0, 0, kNoAddress) }),
            kCommandsUpToSlots, "" },
        HandshakeCase{ "messages_out_of_order_are_ignored",
            { dongle::getInfoResponse(1, 2, 1), dongle::getConnectionsResponse(1), dongle::helloResponse() },
            { "hello", "get_info" }, "" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Handshake, IgnoresEverythingBeforeStartAndAfterItsReport)
{
    DongleScript script;
    int reports = 0;
    auto handshake = script.factory.createHandshakeProcedure();
    handshake->setCompletionHandler([&](int) { ++reports; });
    handshake->setErrorHandler([&](IHandshakeProcedure::ErrorType, const std::string&) { ++reports; });

    // Before start() even a valid hello response must not move the procedure on to get_info.
    script.deliver(dongle::helloResponse());
    EXPECT_TRUE(script.commands().empty());

    handshake->start();
    // With one slot the first status completes the handshake, so the repeated status and the late
    // hello arrive after the report.
    script.deliver(upToSlots({ dongle::getConnectionsResponse(1), dongle::connectionStatus(0, 0, kNoAddress),
        dongle::connectionStatus(0, 0, kNoAddress), dongle::helloResponse() }));
    // A finished procedure cannot be started again: a restart would add a second "hello" to the
    // commands compared below.
    handshake->start();
    EXPECT_EQ(reports, 1);
    EXPECT_THAT(script.commands(), ElementsAreArray(kCommandsUpToSlots));
}

} // namespace
