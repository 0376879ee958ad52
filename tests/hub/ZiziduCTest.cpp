// Runs the C scenario (ZiziduCScenario.c, compiled as C) over the mock host
// and over the simulated dongle's pseudo-terminal.

#include "tests/hub/HostEnvironment.h"
#include "tests/hub/ZiziduCScenario.h"
#include "tests/tools/support/SimulatedDongle.h"

#include <gtest/gtest.h>

namespace {

TEST(ZiziduCTest, PairsAndReadsBatteryOverTheMockHost)
{
    const auto environment = hubtest::HostEnvironment::mockHost();
    char failure[256] = "";
    EXPECT_EQ(zizidu_c_pair_and_stream("Mock Vav", 44, 0, failure, sizeof failure), 0) << failure;
}

TEST(ZiziduCTest, PairsAndStreamsOverTheSimulatedDongle)
{
    vavtest::SimulatedDongle dongle({"--armbands", "1"});
    const auto environment = hubtest::HostEnvironment::donglePort(dongle.port());
    char failure[256] = "";
    EXPECT_EQ(zizidu_c_pair_and_stream("Simulated Vav 0", 44, 1, failure, sizeof failure), 0) << failure;
}

} // namespace
