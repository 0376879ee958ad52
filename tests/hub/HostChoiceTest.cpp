/*
 * Runs HostChoice::fromEnvironment() on a table of settings for its two environment variables and
 * compares the kind of host and the port it picks.
 */
#include "hub/HostChoice.h"

#include <gtest/gtest.h>

#include <cstdlib>

using zizidu::HostChoice;

namespace {

struct EnvironmentCase {
    const char* name;
    const char* mock; // null: unset
    const char* port; // null: unset
    HostChoice::Kind kind;
    const char* chosenPort;
};

TEST(HostChoiceTest, FromEnvironment)
{
    // Null and "" are different inputs: an empty value still turns the mock host on, but an empty
    // port counts as none.
    const EnvironmentCase cases[] = {
        {"nothing set searches for the dongle", nullptr, nullptr, HostChoice::Kind::DongleSearch, ""},
        {"a port opens that port", nullptr, "/tmp/vav-dongle", HostChoice::Kind::DonglePort, "/tmp/vav-dongle"},
        {"an empty port is no port", nullptr, "", HostChoice::Kind::DongleSearch, ""},
        {"the mock flag counts whatever its value", "", nullptr, HostChoice::Kind::MockHost, ""},
        {"the mock host wins over a port", "1", "/tmp/vav-dongle", HostChoice::Kind::MockHost, ""},
    };
    for (const EnvironmentCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row sets or unsets both variables, so neither the row before nor the environment
        // the test was started in can leak into the result.
        if (c.mock)
            ::setenv("VAV_CONNECT_MOCK_HOST", c.mock, 1);
        else
            ::unsetenv("VAV_CONNECT_MOCK_HOST");
        if (c.port)
            ::setenv("VAV_CONNECT_DONGLE_PORT", c.port, 1);
        else
            ::unsetenv("VAV_CONNECT_DONGLE_PORT");
        const HostChoice choice = HostChoice::fromEnvironment();
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(choice.port, c.chosenPort);
    }
    ::unsetenv("VAV_CONNECT_MOCK_HOST");
    ::unsetenv("VAV_CONNECT_DONGLE_PORT");
}

} // namespace
