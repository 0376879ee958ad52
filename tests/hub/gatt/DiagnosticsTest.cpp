/*
 * Checks which firmware versions are accepted and the exact wording of three diagnostic messages.
 */
#include "hub/gatt/Diagnostics.h"

#include <gtest/gtest.h>

using namespace zizidu::gatt;

TEST(Diagnostics, FirmwareGate)
{
    struct Case {
        vav::FirmwareVersion version;
        bool compatible;
    };
    // The major number must be 1 and the minor at least 5. So 1.4.9 fails despite its high patch
    // number, and 2.0.0 fails although it is newer. The fourth number does not matter: 1.5.0
    // passes with 0 and with 2.
    const Case cases[] = {
        {{1, 5, 0, 2}, true},
        {{1, 5, 0, 0}, true},
        {{1, 9, 3, 1}, true},
        {{1, 4, 9, 2}, false},
        {{2, 0, 0, 2}, false},
        {{0, 1, 100, 7}, false},
        {{0, 9, 0, 0}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isCompatibleFirmware(c.version), c.compatible)
            << c.version.major << "." << c.version.minor << "." << c.version.patch;
}

TEST(Diagnostics, Texts)
{
    // The fourth number is left out of the text.
    EXPECT_EQ(incompatibleFirmwareText({1, 4, 9, 2}),
              "Incompatible firmware version 1.4.9. The SDK requires firmware version 1.x.x, minimum 1.5.0.");
    EXPECT_EQ(badAttributeDataText(23, "Unable to parse, insufficient data size (expected minimum=8, actual=2)"),
              "bad attribute data (type=23). Unable to parse, insufficient data size (expected minimum=8, actual=2)");
    // The address is printed from its lowest byte up, so 0x0553005E0000 starts with 00-00-5e.
    EXPECT_EQ(rejectingVavText(0x0553005E0000ull, "Some reason."),
              "warning: rejecting vav 00-00-5e-00-53-05. Some reason.");
}
