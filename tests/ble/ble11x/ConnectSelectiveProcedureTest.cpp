/*
 * Runs the selective connect procedure against scripted dongle messages and checks its commands,
 * completions and errors. The expected conversation has two phases: the whitelist is cleared and
 * filled one address at a time, then connect_selective is sent again after a connection or a
 * failed attempt for as long as targets remain. Rows join message lists for these phases with stop
 * calls, and the shared test body collects what both handlers report as text in one list, so order
 * and number of reports are checked together. A separate test stops a procedure that was never
 * started.
 */
#include "ble/ble11x/IConnectSelectiveProcedure.h"

#include "tests/ble/ble11x/ProcedureSteps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace libble::ble11x;
using namespace libble::ble11x::test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

using Selective = IConnectSelectiveProcedure;

const Bytes t1 = addressBytes(0x10);
const Bytes t2 = addressBytes(0x20);
const Bytes t3 = addressBytes(0x30);
// Unlike the direct command this one names no address. The whitelist decides who may connect, so
// the same text is expected for each attempt whichever targets are left.
const std::string kConnect = "connect_selective 6 6 64 0";
// Appends follow the order of the target list, and the trailing 0 is the address type.
const std::vector<std::string> kWhitelist3 = { "whitelist_clear", "whitelist_append 101112131415 0",
    "whitelist_append 202122232425 0", "whitelist_append 303132333435 0" };

// The answers for a whitelist of count targets, one for the clear and one for each append: count 2
// gives three messages. The number must match the row's targets, since connect_selective is sent
// only after the last append is answered.
std::vector<Bytes> whitelistWritten(std::size_t count)
{
    std::vector<Bytes> messages{ dongle::whitelistClearResponse() };
    for (std::size_t i = 0; i < count; ++i)
        messages.push_back(dongle::whitelistAppendResponse(0));
    return messages;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct SelectiveCase {
    // Used as the test name suffix, so GoogleTest accepts only letters, digits and underscores and
    // no duplicates.
    const char* name;
    std::vector<Bytes> targets;
    // Built per run: steps may refer to the run's outcome list.
    std::function<std::vector<Step<Selective>>(std::vector<std::string>*)> steps;
    std::vector<std::string> commands;
    std::vector<std::string> outcomes;
};

// Keeps failure output readable by printing the row's name in place of a byte dump.
void PrintTo(const SelectiveCase& c, std::ostream* os) { *os << c.name; }

std::vector<Step<Selective>> messages(const std::vector<Bytes>& list)
{
    std::vector<Step<Selective>> steps;
    for (const Bytes& m : list)
        steps.push_back(message<Selective>(m));
    return steps;
}

// Lets a row put a stop call between two message lists. The left operand is taken by value, so the
// lists being joined are not changed.
std::vector<Step<Selective>> operator+(std::vector<Step<Selective>> a, const std::vector<Step<Selective>>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class SelectiveTable : public ::testing::TestWithParam<SelectiveCase> {
};

TEST_P(SelectiveTable, SendsCommandsAndReports)
{
    const SelectiveCase& c = GetParam();
    DongleScript script;
    std::vector<std::string> outcomes;
    // Has to be destroyed before outcomes and script, as its handlers refer to the one and its
    // factory belongs to the other. The declaration order takes care of that.
    auto procedure = script.factory.createConnectSelectiveProcedure();
    // The flag is part of the expected text: true when no target is left over, false when a stop
    // leaves some unconnected.
    procedure->setCompletionHandler([&](bool all) { outcomes.push_back(all ? "complete true" : "complete false"); });
    procedure->setErrorHandler([&](Selective::ErrorType type, const std::string& text) {
        // Writing the type as a number ties the enumerators to the values 1 to 4 that the rows
        // expect, so reordering them breaks these tests.
        outcomes.push_back("error " + std::to_string(static_cast<int>(type)) + ": " + text);
    });
    procedure->setMinConnectionInterval(6);
    procedure->setMaxConnectionInterval(6);
    procedure->setSupervisionTimeout(64);
    procedure->setSlaveLatency(0);

    std::vector<bd_addr> targets;
    for (const Bytes& t : c.targets)
        targets.push_back(toAddress(t));
    const std::vector<Step<Selective>> steps = c.steps(&outcomes);
    procedure->start(targets);
    // Handlers may not be called from within start(). An early report adds an entry that no row
    // expects, which matters most for the empty list, whose error is known at once.
    if (!outcomes.empty())
        outcomes.push_back("reported from inside start()");
    script.runPending();
    for (const auto& step : steps)
        step(script, *procedure);

    EXPECT_THAT(script.commands(), ElementsAreArray(c.commands));
    EXPECT_THAT(outcomes, ElementsAreArray(c.outcomes));
}

INSTANTIATE_TEST_SUITE_P(ConnectSelective, SelectiveTable,
    ::testing::Values(
        SelectiveCase{ "three_targets_connect_one_after_another", { t1, t2, t3 },
            [](std::vector<std::string>*) {
                // Connections arrive in the order t2, t1, t3, not in list order, and each is
                // accepted. The first two are followed by a new connect_selective without the
                // whitelist being written again; the third completes the run.
                return messages(whitelistWritten(3))
                    + messages({ dongle::connectSelectiveResponse(0), dongle::connectionStatus(0, 0x05, t2),
                        dongle::connectSelectiveResponse(0), dongle::connectionStatus(1, 0x05, t1),
                        dongle::connectSelectiveResponse(0), dongle::connectionStatus(2, 0x05, t3) });
            },
            concat(kWhitelist3, { kConnect, kConnect, kConnect }), { "complete true" } },
        SelectiveCase{ "updates_are_no_new_connection", { t1, t2 },
            [](std::vector<std::string>*) {
                // After t1 connects, the second connect_selective is waiting for t2. None of the
                // three later statuses may end that wait, so there is no third command and no
                // outcome.
                return messages(whitelistWritten(2))
                    + messages({ dongle::connectSelectiveResponse(0), dongle::connectionStatus(0, 0x05, t1),
                        dongle::connectSelectiveResponse(0),
                        // a parameter update and an encryption change of t1, a failure of no target
                        dongle::connectionStatus(0, 0x09, t1), dongle::connectionStatus(0, 0x03, t1),
                        dongle::connectionStatus(1, 0x00, t3) });
            },
            concat({ "whitelist_clear", "whitelist_append 101112131415 0", "whitelist_append 202122232425 0" },
                { kConnect, kConnect }),
            {} },
        // The dongle's procedure ends with a failed attempt: it is started
        // again for the targets still wanted, the failed one included.
        SelectiveCase{ "failed_attempt_starts_the_procedure_again", { t1, t2 },
            [](std::vector<std::string>*) {
                // The status with flags 0x00 for t2 uses up the first command. The second connects
                // t1 and the third t2, so one failure costs one extra connect_selective and the
                // result is still true.
                return messages(whitelistWritten(2))
                    + messages({ dongle::connectSelectiveResponse(0), dongle::connectionStatus(0, 0x00, t2),
                        dongle::connectSelectiveResponse(0), dongle::connectionStatus(0, 0x05, t1),
                        dongle::connectSelectiveResponse(0), dongle::connectionStatus(1, 0x05, t2) });
            },
            concat({ "whitelist_clear", "whitelist_append 101112131415 0", "whitelist_append 202122232425 0" },
                { kConnect, kConnect, kConnect }),
            { "complete true" } },
        SelectiveCase{ "failed_attempts_in_a_row_end_with_an_error", { t1, t2 },
            [](std::vector<std::string>*) {
                // The failures hit t2, t1 and t2 again, so the limit of three counts attempts
                // across targets and not per address. The third one ends the run and no fourth
                // command follows.
                return messages(whitelistWritten(2))
                    + messages({ dongle::connectSelectiveResponse(0), dongle::connectionStatus(0, 0x00, t2),
                        dongle::connectSelectiveResponse(0), dongle::connectionStatus(0, 0x00, t1),
                        dongle::connectSelectiveResponse(0), dongle::connectionStatus(0, 0x00, t2) });
            },
            concat({ "whitelist_clear", "whitelist_append 101112131415 0", "whitelist_append 202122232425 0" },
                { kConnect, kConnect, kConnect }),
            { "error 4: Connect Selective: 3 connection attempts failed" } },
        SelectiveCase{ "rejected_command_fails_with_kind_2", { t1, t2 },
            [](std::vector<std::string>*) {
                // 0x0181 is 385 in decimal, the form used in the error text. A refused command
                // ends the run without a retry or an end_procedure.
                return messages(whitelistWritten(2)) + messages({ dongle::connectSelectiveResponse(0x0181) });
            },
            concat({ "whitelist_clear", "whitelist_append 101112131415 0", "whitelist_append 202122232425 0" },
                { kConnect }),
            { "error 2: Connect Selective Response: 385" } },
        SelectiveCase{ "rejected_whitelist_fails_with_kind_1", { t1, t2 },
            [](std::vector<std::string>*) {
                // The first append is refused, so the second is never sent. The message prints the
                // address last byte first: bytes 10 to 15 appear as 15:14:13:12:11:10.
                return messages({ dongle::whitelistClearResponse(), dongle::whitelistAppendResponse(0x0181) });
            },
            { "whitelist_clear", "whitelist_append 101112131415 0" },
            { "error 1: Failed to add address 15:14:13:12:11:10 to whitelist. [result: 385]" } },
        SelectiveCase{ "empty_target_list_fails_with_kind_4_after_start_returns", {},
            [](std::vector<std::string>*) { return std::vector<Step<Selective>>{}; }, {},
            { "error 4: Provided whitelist is empty." } },
        SelectiveCase{ "stop_while_writing_the_whitelist", { t1, t2, t3 },
            [](std::vector<std::string>* outcomes) {
                // One append is already outstanding when stop() is called. Its response must still
                // be awaited, after which neither the other two appends nor connect_selective are
                // sent.
                return messages({ dongle::whitelistClearResponse() })
                    + std::vector<Step<Selective>>{ stopCall<Selective>(outcomes) }
                    + messages({ dongle::whitelistAppendResponse(0) });
            },
            { "whitelist_clear", "whitelist_append 101112131415 0" }, { "complete false" } },
        SelectiveCase{ "stop_while_the_command_is_outstanding", { t1 },
            [](std::vector<std::string>* outcomes) {
                // stop() comes before connect_selective is answered. The end_procedure is held
                // back until that response shows the procedure running, and the completion then
                // waits for the second response.
                return messages(whitelistWritten(1)) + std::vector<Step<Selective>>{ stopCall<Selective>(outcomes) }
                    + messages({ dongle::connectSelectiveResponse(0), dongle::endProcedureResponse(0) });
            },
            { "whitelist_clear", "whitelist_append 101112131415 0", kConnect, "end_procedure" },
            { "complete false" } },
        SelectiveCase{ "stop_while_connecting_waits_for_the_end_procedure_response", { t1, t2 },
            [](std::vector<std::string>* outcomes) {
                // t1 still connects while the stop is under way, yet it triggers no new
                // connect_selective. Result 385 for end_procedure counts as stopped, just as 0
                // does, and t2 is missing, hence false.
                return messages(whitelistWritten(2)) + messages({ dongle::connectSelectiveResponse(0) })
                    + std::vector<Step<Selective>>{ stopCall<Selective>(outcomes) }
                    + messages({ dongle::connectionStatus(0, 0x05, t1), dongle::endProcedureResponse(385) });
            },
            concat({ "whitelist_clear", "whitelist_append 101112131415 0", "whitelist_append 202122232425 0" },
                { kConnect, "end_procedure" }),
            { "complete false" } },
        SelectiveCase{ "failed_stop_fails_with_kind_3", { t1, t2 },
            [](std::vector<std::string>* outcomes) {
                // 0x0180 is 384, one below the 385 that a stop tolerates, and it is reported as an
                // error in place of a completion.
                return messages(whitelistWritten(2)) + messages({ dongle::connectSelectiveResponse(0) })
                    + std::vector<Step<Selective>>{ stopCall<Selective>(outcomes) }
                    + messages({ dongle::endProcedureResponse(0x0180) });
            },
            concat({ "whitelist_clear", "whitelist_append 101112131415 0", "whitelist_append 202122232425 0" },
                { kConnect, "end_procedure" }),
            { "error 3: Failed to stop connect selective. [result: 384]" } },
        SelectiveCase{ "stray_end_procedure_response_is_not_its_own", { t1 },
            [](std::vector<std::string>*) {
                // No stop was requested, so the procedure has no end_procedure of its own
                // outstanding. The response must leave it connecting, with nothing reported.
                return messages(whitelistWritten(1))
                    + messages({ dongle::connectSelectiveResponse(0), dongle::endProcedureResponse(0) });
            },
            { "whitelist_clear", "whitelist_append 101112131415 0", kConnect }, {} }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectSelective, StopBeforeStartReportsAfterStopReturns)
{
    DongleScript script;
    std::vector<std::string> outcomes;
    auto procedure = script.factory.createConnectSelectiveProcedure();
    procedure->setCompletionHandler([&](bool all) { outcomes.push_back(all ? "complete true" : "complete false"); });
    procedure->stop();
    // The report has to wait for the pending work, so that the handler never runs inside the
    // caller's stop().
    EXPECT_TRUE(outcomes.empty());
    script.runPending();
    // A second stop() on a finished procedure must stay silent: the list below still holds one
    // entry. It reads true because no target was ever left unconnected.
    procedure->stop();
    script.runPending();
    EXPECT_THAT(outcomes, ElementsAre("complete true"));
    EXPECT_TRUE(script.commands().empty());
}

} // namespace
