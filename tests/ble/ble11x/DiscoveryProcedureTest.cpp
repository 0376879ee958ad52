/*
 * Drives the discovery procedure with scripted dongle messages and checks what it reports from
 * advertising data and how it ends. One table varies a single advertisement and the UUID filter,
 * and expects either one fixed report or none. The other varies the moment of the stop call and
 * the end_procedure result, and expects one completion, one error or nothing. Both use a Scanner,
 * which owns the procedure and turns its handler calls into text.
 */
#include "ble/ble11x/IDiscoveryProcedure.h"

#include "tests/ble/ble11x/ProcedureSteps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace libble::ble11x;
using namespace libble::ble11x::test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

using Discovery = IDiscoveryProcedure;

const Bytes kSender = addressBytes(0xA0);
const Bytes kUuid = { 0x42, 0x48, 0x12, 0x4a, 0x7f, 0x2c, 0x48, 0x47, 0xb9, 0xde, 0x04, 0xa9, 0x01, 0x00, 0x06, 0xd5 };
const Bytes kOtherUuid = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16 };

// Builds one advertising element: a length byte, the type, then the content. The length counts the
// type but not itself, so a 16-byte UUID gives length 17 and 18 bytes in all.
Bytes element(std::uint8_t type, const Bytes& content)
{
    Bytes bytes{ static_cast<std::uint8_t>(content.size() + 1), type };
    bytes.insert(bytes.end(), content.begin(), content.end());
    return bytes;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The copy is not bounded by the target, so bytes may hold at most the 16 that fit. A shorter
// input leaves zeros at the end.
ServiceUuid uuid(const Bytes& bytes)
{
    ServiceUuid value{};
    std::copy(bytes.begin(), bytes.end(), value.begin());
    return value;
}

std::string hexOf(const ServiceUuid& value)
{
    std::string text;
    // Two digits and the terminating zero that snprintf writes.
    char pair[3];
    for (std::uint8_t b : value) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

// The handlers keep a pointer to this object, so it must stay where it was constructed. It is
// declared after the script whose factory made the procedure, and is therefore destroyed first.
struct Scanner {
    explicit Scanner(DongleScript& script)
        : procedure(script.factory.createDiscoveryProcedure())
    {
        procedure->setCompletionHandler([this] { outcomes.push_back("complete"); });
        procedure->setErrorHandler([this](Discovery::ErrorType type, const std::string& message) {
            outcomes.push_back("error " + std::to_string(static_cast<int>(type)) + ": " + message);
        });
        procedure->setScanResultHandler([this](const bd_addr& sender, const ServiceUuid& id, std::int8_t rssi) {
            // Only the first address byte is printed, in decimal, so 0xA0 becomes 160. to_string
            // widens the signal strength to int, which prints it as a number and not as a
            // character.
            reports.push_back(std::to_string(sender[0]) + " " + hexOf(id) + " " + std::to_string(rssi));
        });
    }
    std::unique_ptr<Discovery> procedure;
    std::vector<std::string> outcomes;
    std::vector<std::string> reports;
};

// The two middle literals join into the 32 hex digits of kUuid, in the same byte order as in the
// advertisement.
const std::string kReport = "160 424812" "4a7f2c4847b9de04a9010006d5 -50";

struct AdvertisingCase {
    const char* name;
    Bytes data;
    // Lets a row claim a length that differs from the bytes really sent.
    int lengthByte; // -1: the data's size
    // An empty filter lets every UUID through.
    std::vector<ServiceUuid> filter;
    bool reported;
};

void PrintTo(const AdvertisingCase& c, std::ostream* os) { *os << c.name; }

class AdvertisingTable : public ::testing::TestWithParam<AdvertisingCase> {
};

TEST_P(AdvertisingTable, ReportsOnlyAListed128BitUuid)
{
    const AdvertisingCase& c = GetParam();
    DongleScript script;
    Scanner scanner(script);
    scanner.procedure->start(c.filter);
    // The discover response comes first, because the scan is running only once the dongle has
    // accepted the command.
    script.deliver({ dongle::discoverResponse(0), dongle::scanResponse(-50, kSender, c.data, c.lengthByte) });

    EXPECT_THAT(script.commands(), ElementsAre("discover 1"));
    if (c.reported)
        EXPECT_THAT(scanner.reports, ElementsAre(kReport));
    else
        EXPECT_THAT(scanner.reports, IsEmpty());
    // A running scan has no outcome of its own; data that cannot be used is passed over without an
    // error.
    EXPECT_THAT(scanner.outcomes, IsEmpty());
}

// Only type 0x06 is examined, and of two UUIDs in it only the first is reported. An element of
// length 16 is one byte short of a UUID. Length 30 with 17 bytes behind it runs past the data, so
// it is dropped although the UUID is complete. A length byte of 40 over 18 bytes is harmless, as
// the element itself fits, but 10 cuts it off and nothing is reported. With a filter, a match at
// any position is enough.
INSTANTIATE_TEST_SUITE_P(Discovery, AdvertisingTable,
    ::testing::Values(
        AdvertisingCase{ "incomplete_list_is_reported", element(0x06, kUuid), -1, {}, true },
        AdvertisingCase{ "after_a_flags_element", element(0x01, { 0x06 }) + element(0x06, kUuid), -1, {}, true },
        AdvertisingCase{ "first_of_two_uuids_counts", element(0x06, kUuid + kOtherUuid), -1, {}, true },
        AdvertisingCase{ "complete_list_is_not_examined", element(0x07, kUuid), -1, {}, false },
        AdvertisingCase{ "element_too_short_for_a_uuid", element(0x06, Bytes(kUuid.begin(), kUuid.end() - 1)), -1,
            {}, false },
        AdvertisingCase{ "element_running_past_the_data", Bytes{ 30, 0x06 } + kUuid, -1, {}, false },
        AdvertisingCase{ "length_byte_beyond_the_payload", element(0x06, kUuid), 40, {}, true },
        AdvertisingCase{ "length_byte_cutting_the_element", element(0x06, kUuid), 10, {}, false },
        AdvertisingCase{ "zero_length_elements_are_skipped", Bytes{ 0, 0 } + element(0x06, kUuid), -1, {}, true },
        AdvertisingCase{ "listed_in_the_filter", element(0x06, kUuid), -1, { uuid(kOtherUuid), uuid(kUuid) }, true },
        AdvertisingCase{ "not_listed_in_the_filter", element(0x06, kUuid), -1, { uuid(kOtherUuid) }, false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Discovery, RejectedDiscoverFailsWithKind1)
{
    DongleScript script;
    Scanner scanner(script);
    scanner.procedure->start({});
    // 0x0181 appears as 385 in the error text.
    script.deliver(dongle::discoverResponse(0x0181));
    EXPECT_THAT(scanner.outcomes, ElementsAre("error 1: Failed to start discovery. (result = 385)"));
}

struct StopCase {
    const char* name;
    std::function<std::vector<Step<Discovery>>(std::vector<std::string>*)> steps;
    std::vector<std::string> commands;
    std::vector<std::string> outcomes;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

Step<Discovery> msg(Bytes bytes) { return message<Discovery>(std::move(bytes)); }

class StopTable : public ::testing::TestWithParam<StopCase> {
};

// The scan starts with an empty filter, so the advertisements in the rows would be reported if
// they were not dropped after stop(). That gives the check for empty reports its meaning.
TEST_P(StopTable, EndsTheScanAndReportsOnce)
{
    const StopCase& c = GetParam();
    DongleScript script;
    Scanner scanner(script);
    scanner.procedure->start({});
    // The list returned by steps is a temporary that the range-based loop keeps alive until its
    // last step.
    for (const auto& step : c.steps(&scanner.outcomes))
        step(script, *scanner.procedure);
    EXPECT_THAT(script.commands(), ElementsAreArray(c.commands));
    EXPECT_THAT(scanner.outcomes, ElementsAreArray(c.outcomes));
    EXPECT_THAT(scanner.reports, IsEmpty());
}

// Computed from kSender and kUuid during static initialisation, which follows the order of
// definition within a file, so it has to stay below them.
const Bytes kAdvertisement = dongle::scanResponse(-50, kSender, element(0x06, kUuid));

INSTANTIATE_TEST_SUITE_P(Discovery, StopTable,
    ::testing::Values(
        StopCase{ "stop_while_starting_still_ends_the_scan",
            [](std::vector<std::string>* outcomes) {
                // stop() precedes the discover response. The end_procedure goes out once that
                // response arrives, as the scan is then running and must not be left on.
                return std::vector<Step<Discovery>>{ stopCall<Discovery>(outcomes), msg(dongle::discoverResponse(0)),
                    msg(kAdvertisement), msg(dongle::endProcedureResponse(0)) };
            },
            { "discover 1", "end_procedure" }, { "complete" } },
        StopCase{ "stop_while_scanning_finishes_only_on_the_end_response",
            [](std::vector<std::string>* outcomes) {
                // Advertisements can still arrive before the end response and neither get reported
                // nor finish the stop. Result 385 is taken as a normal end.
                return std::vector<Step<Discovery>>{ msg(dongle::discoverResponse(0)), stopCall<Discovery>(outcomes),
                    msg(kAdvertisement), msg(kAdvertisement), msg(dongle::endProcedureResponse(385)) };
            },
            { "discover 1", "end_procedure" }, { "complete" } },
        StopCase{ "failed_end_procedure_fails_with_kind_2",
            [](std::vector<std::string>* outcomes) {
                // 0x0180 is 384, which unlike 385 means the stop failed: one error replaces the
                // completion.
                return std::vector<Step<Discovery>>{ msg(dongle::discoverResponse(0)), stopCall<Discovery>(outcomes),
                    msg(dongle::endProcedureResponse(0x0180)) };
            },
            { "discover 1", "end_procedure" }, { "error 2: Failed to stop discovery. [result: 384]" } },
        StopCase{ "stray_end_response_while_scanning_is_ignored",
            [](std::vector<std::string>*) {
                // Without a stop() call the response belongs to somebody else, so the scan goes on
                // and nothing is reported.
                return std::vector<Step<Discovery>>{ msg(dongle::discoverResponse(0)),
                    msg(dongle::endProcedureResponse(0)) };
            },
            { "discover 1" }, {} }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Discovery, StopBeforeStartReportsAfterStopReturns)
{
    DongleScript script;
    Scanner scanner(script);
    scanner.procedure->stop();
    EXPECT_THAT(scanner.outcomes, IsEmpty());
    script.runPending();
    EXPECT_THAT(scanner.outcomes, ElementsAre("complete"));
    // A procedure stopped before its start is finished for good: a later start() sends no
    // discover.
    scanner.procedure->start({});
    EXPECT_THAT(script.commands(), IsEmpty());
}

} // namespace
