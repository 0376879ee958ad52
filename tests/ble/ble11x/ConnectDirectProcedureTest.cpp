/*
 * Plays scripted dongle conversations against the direct connect procedure and compares the
 * commands it sends and the completions it reports with expected lists. Each table row supplies
 * targets, steps and both lists; the shared test body configures a procedure, starts it, runs the
 * deferred work and applies the steps in order, so a step meets whatever state the earlier ones
 * left. Separate tests cover a stop before any start and destruction in the middle of an attempt.
 * The last two check parameter limits, the final one on a selective procedure as well, because
 * both kinds must refuse the same combinations.
 */
#include "ble/ble11x/ConnectDirectProcedure.h"

#include "tests/ble/ble11x/ProcedureSteps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace libble::ble11x;
using namespace libble::ble11x::test;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

using Direct = IConnectDirectProcedure;

const Bytes t1 = addressBytes(0x10);
const Bytes t2 = addressBytes(0x20);
// After the six address bytes come the address type and four 16-bit numbers. With the settings
// used below, 6 and 6 are the interval bounds, 64 the supervision timeout and 0 the slave latency.
const std::string kConnect1 = "connect_direct 101112131415 0 6 6 64 0";
const std::string kConnect2 = "connect_direct 202122232425 0 6 6 64 0";

struct DirectCase {
    // Doubles as the suffix of the GoogleTest name, so it may hold only letters, digits and
    // underscores and must be unique within the table.
    const char* name;
    std::vector<Bytes> targets;
    // A function rather than a ready list, because a stop step needs the address of an outcome
    // list that exists only while the test runs.
    std::function<std::vector<Step<Direct>>(std::vector<std::string>*)> steps;
    std::vector<std::string> commands;
    std::vector<std::string> outcomes;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DirectCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const DirectCase& c, std::ostream* os) { *os << c.name; }

Step<Direct> msg(Bytes bytes) { return message<Direct>(std::move(bytes)); }
Step<Direct> wait(std::chrono::milliseconds duration) { return after<Direct>(duration); }

class DirectTable : public ::testing::TestWithParam<DirectCase> {
};

TEST_P(DirectTable, SendsCommandsAndReports)
{
    const DirectCase& c = GetParam();
    DongleScript script;
    std::vector<std::string> outcomes;
    // Created after script and outcomes and so destroyed before them: the handler writes to
    // outcomes, and the procedure comes from the script's factory.
    auto procedure = script.factory.createConnectDirectProcedure([&] { outcomes.push_back("complete"); });
    procedure->setMinConnectionInterval(6);
    procedure->setMaxConnectionInterval(6);
    procedure->setSupervisionTimeout(64);
    procedure->setSlaveLatency(0);

    std::vector<bd_addr> targets;
    for (const Bytes& t : c.targets)
        targets.push_back(toAddress(t));
    const std::vector<Step<Direct>> steps = c.steps(&outcomes);
    procedure->start(targets);
    // A completion must not arrive while the caller is still inside start(). The extra entry
    // matches no row's expected outcomes, so an early report fails the test even when its text is
    // right.
    if (!outcomes.empty())
        outcomes.push_back("reported from inside start()");
    // Lets work queued by start() run before the first step. The empty target list depends on it,
    // having no steps that could bring its completion out.
    script.runPending();
    for (const auto& step : steps)
        step(script, *procedure);

    EXPECT_THAT(script.commands(), ElementsAreArray(c.commands));
    EXPECT_THAT(outcomes, ElementsAreArray(c.outcomes));
}

INSTANTIATE_TEST_SUITE_P(ConnectDirect, DirectTable,
    ::testing::Values(
        DirectCase{ "one_target_waits_without_a_timer", { t1 },
            [](std::vector<std::string>*) {
                // With nobody to take turns with, the attempt is left open: 60 s pass without an
                // end_procedure, and the status for t1 then completes the run.
                return std::vector<Step<Direct>>{ msg(dongle::connectDirectResponse(0)), wait(60s),
                    msg(dongle::connectionStatus(0, 0x05, t1)) };
            },
            { kConnect1 }, { "complete" } },
        DirectCase{ "two_targets_take_turns_every_ten_seconds", { t1, t2 },
            [](std::vector<std::string>*) {
                // Each turn lasts 10 s, and the next connect goes out only after the response to
                // end_procedure. In the third turn t1 connects, so connect_direct for t2 follows
                // at once with no end_procedure between them. That gives six commands, and the
                // single completion waits for the status of t2.
                return std::vector<Step<Direct>>{ msg(dongle::connectDirectResponse(0)), wait(10s),
                    msg(dongle::endProcedureResponse(0)), msg(dongle::connectDirectResponse(0)), wait(10s),
                    msg(dongle::endProcedureResponse(0)), msg(dongle::connectDirectResponse(0)),
                    msg(dongle::connectionStatus(0, 0x05, t1)), msg(dongle::connectDirectResponse(0)),
                    msg(dongle::connectionStatus(1, 0x05, t2)) };
            },
            { kConnect1, "end_procedure", kConnect2, "end_procedure", kConnect1, kConnect2 }, { "complete" } },
        DirectCase{ "status_of_another_address_changes_nothing", { t1 },
            [](std::vector<std::string>*) {
                // The status carries the flags that finish a target elsewhere in this table, but
                // t2 was not asked for, so t1 stays wanted and nothing is reported.
                return std::vector<Step<Direct>>{ msg(dongle::connectDirectResponse(0)),
                    msg(dongle::connectionStatus(0, 0x05, t2)) };
            },
            { kConnect1 }, {} },
        DirectCase{ "rejected_command_ends_the_attempt_and_retries_later", { t1 },
            [](std::vector<std::string>*) {
                // A refused connect_direct is still closed with end_procedure. The second connect
                // is due 1 s after that, and the refusal itself is not reported as an outcome.
                return std::vector<Step<Direct>>{ msg(dongle::connectDirectResponse(0x0181)),
                    msg(dongle::endProcedureResponse(0)), wait(1s),
                    msg(dongle::connectDirectResponse(0)), msg(dongle::connectionStatus(0, 0x05, t1)) };
            },
            { kConnect1, "end_procedure", kConnect1 }, { "complete" } },
        DirectCase{ "target_connecting_while_its_attempt_ends_is_done", { t1, t2 },
            [](std::vector<std::string>*) {
                // The status of t1 slips in between end_procedure and its response. It still
                // counts, so t1 gets no further turn and the completion comes once t2 has
                // connected.
                return std::vector<Step<Direct>>{ msg(dongle::connectDirectResponse(0)), wait(10s),
                    msg(dongle::connectionStatus(0, 0x05, t1)), msg(dongle::endProcedureResponse(0)),
                    msg(dongle::connectDirectResponse(0)), msg(dongle::connectionStatus(1, 0x05, t2)) };
            },
            { kConnect1, "end_procedure", kConnect2 }, { "complete" } },
        DirectCase{ "stop_while_attempting_ends_the_attempt_first", { t1, t2 },
            [](std::vector<std::string>* outcomes) {
                // The 30 s wait shows that nothing but the end_procedure response finishes a stop:
                // neither a completion nor a turn for t2 comes from the clock.
                return std::vector<Step<Direct>>{ msg(dongle::connectDirectResponse(0)), stopCall<Direct>(outcomes),
                    wait(30s), msg(dongle::endProcedureResponse(0)) };
            },
            { kConnect1, "end_procedure" }, { "complete" } },
        DirectCase{ "stop_while_ending_an_attempt", { t1, t2 },
            [](std::vector<std::string>* outcomes) {
                // The turn of t1 has already run out, so an end_procedure is outstanding when
                // stop() is called. No second one may be sent, and its response must complete the
                // run instead of starting t2.
                return std::vector<Step<Direct>>{ msg(dongle::connectDirectResponse(0)), wait(10s),
                    stopCall<Direct>(outcomes), msg(dongle::endProcedureResponse(0)) };
            },
            { kConnect1, "end_procedure" }, { "complete" } },
        DirectCase{ "stop_while_waiting_to_retry", { t1 },
            [](std::vector<std::string>* outcomes) {
                // No command is outstanding between the failed attempt and its retry, so stop()
                // needs no further end_procedure. Waiting 5 s, well past the 1 s retry delay,
                // proves that the retry was cancelled.
                return std::vector<Step<Direct>>{ msg(dongle::connectDirectResponse(0x0181)),
                    msg(dongle::endProcedureResponse(0)), stopCall<Direct>(outcomes), wait(5s) };
            },
            { kConnect1, "end_procedure" }, { "complete" } },
        DirectCase{ "empty_list_completes_after_start_returns", {},
            [](std::vector<std::string>*) { return std::vector<Step<Direct>>{}; }, {}, { "complete" } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConnectDirect, StopBeforeStartReportsAfterStopReturns)
{
    DongleScript script;
    int completions = 0;
    auto procedure = script.factory.createConnectDirectProcedure([&] { ++completions; });
    procedure->stop();
    // The handler may not run inside stop(), so the count has to be still zero here and rises only
    // when the pending work runs.
    EXPECT_EQ(completions, 0);
    script.runPending();
    EXPECT_EQ(completions, 1);
}

TEST(ConnectDirect, DestroyedWithItsTimerPendingNeverReports)
{
    DongleScript script;
    int completions = 0;
    {
        auto procedure = script.factory.createConnectDirectProcedure([&] { ++completions; });
        procedure->setMinConnectionInterval(6);
        procedure->setMaxConnectionInterval(6);
        procedure->setSupervisionTimeout(64);
        // Two targets are needed, since a single one is attempted without a turn timer. Slave
        // latency is left unset, and the expected kConnect1 therefore also pins its default to 0.
        procedure->start({ toAddress(t1), toAddress(t2) });
        script.deliver(dongle::connectDirectResponse(0));
    }
    // Twice the 10 s turn, so a timer that outlived the procedure would have fired and added an
    // end_procedure to the commands.
    script.advance(20s);
    script.deliver(dongle::endProcedureResponse(0));
    EXPECT_EQ(completions, 0);
    EXPECT_THAT(script.commands(), ElementsAre(kConnect1));
}

// The checks every connect procedure makes on its parameters.
TEST(ConnectParameters, SettersRefuseOutOfRangeValues)
{
    DongleScript script;
    auto procedure = script.factory.createConnectDirectProcedure([] {});
    // Rows sit on both sides of each limit: 5 units are 6.25 ms and refused, 6 are 7.5 ms and
    // accepted. The maximum interval takes even 0 here, because it is judged against the minimum
    // only in start().
    const struct {
        void (IConnectProcedure::*setter)(std::uint16_t);
        std::uint16_t value;
        const char* error; // nullptr: accepted
    } cases[] = {
        { &IConnectProcedure::setMinConnectionInterval, 5, "Minimum allowed connection interval is 7.5ms (6 units of 1.25)" },
        { &IConnectProcedure::setMinConnectionInterval, 6, nullptr },
        { &IConnectProcedure::setSupervisionTimeout, 9, "Minimum allowed supervision timeout is 100ms (10 units of 10ms)" },
        { &IConnectProcedure::setSupervisionTimeout, 10, nullptr },
        { &IConnectProcedure::setSupervisionTimeout, 3200, nullptr },
        { &IConnectProcedure::setSupervisionTimeout, 3201, "Maximum allowed supervision timeout is 32s (3200 units of 10ms)" },
        { &IConnectProcedure::setMaxConnectionInterval, 0, nullptr },
        { &IConnectProcedure::setSlaveLatency, 500, nullptr },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        if (c.error == nullptr) {
            EXPECT_NO_THROW(((*procedure).*c.setter)(c.value));
        } else {
            try {
                ((*procedure).*c.setter)(c.value);
                // Reached only if the setter did not throw. An exception of another type passes
                // the handler below and fails the test as well.
                ADD_FAILURE() << "accepted";
            } catch (const std::invalid_argument& error) {
                EXPECT_STREQ(error.what(), c.error);
            }
        }
    }
}

TEST(ConnectParameters, StartRefusesParametersThatDoNotFitTogether)
{
    // The interval counts in units of 1.25 ms and the timeout in units of 10 ms. The last row
    // raises the timeout from 40 to 41 units, so 400 ms stands against 410 ms and the start is
    // accepted.
    const struct {
        std::uint16_t min, max, timeout, latency;
        const char* error;
    } cases[] = {
        { 10, 8, 100, 0, "Min connection interval cannot exceed max connection interval" },
        // 80 x 1.25 ms x 4 = 400 ms is not below 400 ms
        { 6, 80, 40, 4, "Product of slave latency and connection interval cannot exceed supervision timeout." },
        { 6, 80, 41, 4, nullptr },
    };
    for (const auto& c : cases) {
        DongleScript script;
        auto selective = script.factory.createConnectSelectiveProcedure();
        auto direct = script.factory.createConnectDirectProcedure([] {});
        for (IConnectProcedure* procedure : { static_cast<IConnectProcedure*>(selective.get()),
                 static_cast<IConnectProcedure*>(direct.get()) }) {
            // These calls are outside the try block, so each row has to satisfy the setters' own
            // ranges and may be refused only by start().
            procedure->setMinConnectionInterval(c.min);
            procedure->setMaxConnectionInterval(c.max);
            procedure->setSupervisionTimeout(c.timeout);
            procedure->setSlaveLatency(c.latency);
            if (c.error == nullptr) {
                EXPECT_NO_THROW(procedure->start({ toAddress(t1) }));
            } else {
                try {
                    procedure->start({ toAddress(t1) });
                    ADD_FAILURE() << "started";
                } catch (const std::runtime_error& error) {
                    // Combinations are refused with runtime_error, whereas a single bad value
                    // raises invalid_argument, which this handler would not catch.
                    EXPECT_STREQ(error.what(), c.error);
                }
            }
        }
        if (c.error != nullptr) {
            // The check has to come before anything is sent, so neither procedure may have left a
            // command behind.
            EXPECT_TRUE(script.commands().empty());
        }
    }
}

} // namespace
