/*
 * Drives a whitelist procedure against a scripted dongle and checks both the command text it sends
 * and the outcomes it reports. Each test calls start(), feeds responses through
 * DongleScript::deliver() and then compares the recorded commands and outcomes. Completion and
 * error callbacks land in one list, so a single comparison also shows that nothing was reported
 * twice.
 */
#include "ble/ble11x/ISetWhitelistProcedure.h"

#include "tests/ble/ble11x/DongleScript.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace libble::ble11x;
using namespace libble::ble11x::test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Fills the address with consecutive bytes in index order: 0x10 gives 10 11 12 13 14 15, which the
// append command prints in that same order.
bd_addr address(std::uint8_t first)
{
    bd_addr a;
    for (std::size_t i = 0; i < a.size(); ++i)
        a[i] = static_cast<std::uint8_t>(first + i);
    return a;
}

// Entry i starts at 0x10 * (i + 1), so the eighth starts at 0x80 and the entries stay distinct.
// The cast would wrap the sixteenth start, 0x100, to 0.
std::vector<bd_addr> addresses(std::size_t count)
{
    std::vector<bd_addr> list;
    for (std::size_t i = 0; i < count; ++i)
        list.push_back(address(static_cast<std::uint8_t>(0x10 * (i + 1))));
    return list;
}

// Both handlers capture `this`, so the object must stay where it was built for as long as the
// procedure can call them.
struct Whitelist {
    explicit Whitelist(DongleScript& script)
        : procedure(script.factory.createSetWhitelistProcedure())
    {
        procedure->setCompletionHandler([this](bool all) { outcomes.push_back(all ? "complete true" : "complete false"); });
        procedure->setErrorHandler([this](ISetWhitelistProcedure::ErrorType type, const std::string& message) {
            outcomes.push_back("error " + std::to_string(static_cast<int>(type)) + ": " + message);
        });
    }
    std::unique_ptr<ISetWhitelistProcedure> procedure;
    std::vector<std::string> outcomes;
};

TEST(SetWhitelist, EightAddressesTakeOneClearAndEightAppends)
{
    DongleScript script;
    Whitelist whitelist(script);
    whitelist.procedure->start(addresses(8));
    script.deliver(dongle::whitelistClearResponse());
    for (int i = 0; i < 8; ++i)
        script.deliver(dongle::whitelistAppendResponse(0));

    const std::vector<std::string> sent = script.commands();
    ASSERT_EQ(sent.size(), 9u);
    EXPECT_EQ(sent[0], "whitelist_clear");
    EXPECT_EQ(sent[1], "whitelist_append 101112131415 0");
    EXPECT_EQ(sent[8], "whitelist_append 808182838485 0");
    EXPECT_THAT(whitelist.outcomes, ElementsAre("complete true"));
}

TEST(SetWhitelist, RefusesTooManyOrNoAddressesAtStart)
{
    // One count just above the accepted range of 1 to 8 and one just below it.
    const struct {
        std::size_t count;
        const char* message;
    } cases[] = {
        { 9, "Size of provided whitelist exceeds the allowed maximum." },
        { 0, "Provided whitelist is empty." },
    };
    for (const auto& c : cases) {
        DongleScript script;
        Whitelist whitelist(script);
        try {
            whitelist.procedure->start(addresses(c.count));
            // Reached only if start() did not throw; it records the failure and lets the other
            // case run.
            ADD_FAILURE() << c.count << " addresses were accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
        EXPECT_TRUE(script.commands().empty());
        // Still unstarted: a valid list may follow.
        whitelist.procedure->start(addresses(1));
        EXPECT_THAT(script.commands(), ElementsAre("whitelist_clear"));
    }
}

TEST(SetWhitelist, RejectedAddressFailsWithItsTextAndStopsThere)
{
    DongleScript script;
    Whitelist whitelist(script);
    // The last byte makes the two text forms differ: the command shows 0a, in index order, while
    // the error text reverses the bytes and drops leading zeros, giving A:5:4:3:2:1.
    const bd_addr rejected{ 0x01, 0x02, 0x03, 0x04, 0x05, 0x0A };
    whitelist.procedure->start({ address(0x20), rejected, address(0x40) });
    // The third response rejects the second address with 0x0181, reported as decimal 385. The
    // fourth response must not trigger an append for address(0x40).
    script.deliver({ dongle::whitelistClearResponse(), dongle::whitelistAppendResponse(0),
        dongle::whitelistAppendResponse(0x0181), dongle::whitelistAppendResponse(0) });

    EXPECT_THAT(script.commands(),
        ElementsAre("whitelist_clear", "whitelist_append 202122232425 0", "whitelist_append 01020304050a 0"));
    EXPECT_THAT(whitelist.outcomes, ElementsAre("error 1: Failed to add address A:5:4:3:2:1 to whitelist. [result: 385]"));
}

TEST(SetWhitelist, CancelTakesEffectAtTheNextResponse)
{
    DongleScript script;
    Whitelist whitelist(script);
    whitelist.procedure->start(addresses(3));
    script.deliver({ dongle::whitelistClearResponse(), dongle::whitelistAppendResponse(0) });
    whitelist.procedure->cancel();
    // The second append is already on its way here, so cancel() itself reports nothing; its
    // response ends the procedure before the third append.
    EXPECT_TRUE(whitelist.outcomes.empty());
    script.deliver({ dongle::whitelistAppendResponse(0), dongle::whitelistAppendResponse(0) });

    EXPECT_EQ(script.commands().size(), 3u); // clear and two appends
    EXPECT_THAT(whitelist.outcomes, ElementsAre("complete false"));
}

} // namespace
