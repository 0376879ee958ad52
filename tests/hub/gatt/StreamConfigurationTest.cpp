/*
 * Checks which handle/value writes streamConfigurationWrites gives for combinations of emg, imu,
 * log and classifier modes, and how configuration values are derived and put into bytes. The table
 * compares whole vectors, so a write that is missing, extra or out of order fails its row. The
 * second test covers the two small conversions on their own.
 */
#include "hub/gatt/StreamConfiguration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

using namespace zizidu::gatt;

namespace zizidu::gatt {
// Readable failures: handle/value pairs in hex.
std::ostream& operator<<(std::ostream& os, const ConfigurationWrite& w)
{
    // Being in the namespace of ConfigurationWrite lets gtest find this operator by
    // argument-dependent lookup. The closing std::dec keeps later numbers in the same failure
    // message out of hex.
    return os << std::hex << "{0x" << w.handle << ", 0x" << w.value << "}" << std::dec;
}
} // namespace zizidu::gatt

TEST(StreamConfiguration, WritesPerMode)
{
    struct Case {
        const char* name;
        std::uint32_t emg, imu, log, classifier;
        bool indications;
        std::vector<ConfigurationWrite> expected;
    };
    // Each row begins with {0x12, 1}, even for unknown modes. Writes then follow in the order emg,
    // imu, log, classifier. The indications flag turns the emg and imu values from 1 into 2.
    const Case cases[] = {
        {"nothing on", 0, 0, 0, 0, false, {{0x12, 1}}},
        {"defaults", 0, 1, 0, 1, false, {{0x12, 1}, {0x1D, 1}, {0x24, 2}}},
        {"feature vectors", 1, 0, 0, 0, true, {{0x12, 1}, {0x28, 2}}},
        {"emg samples", 2, 0, 0, 0, false, {{0x12, 1}, {0x2C, 1}, {0x2F, 1}, {0x32, 1}, {0x35, 1}}},
        {"emg samples too", 3, 0, 0, 0, true, {{0x12, 1}, {0x2C, 2}, {0x2F, 2}, {0x32, 2}, {0x35, 2}}},
        {"emg and feature vectors", 4, 0, 0, 0, false,
         {{0x12, 1}, {0x2C, 1}, {0x2F, 1}, {0x32, 1}, {0x35, 1}, {0x28, 1}}},
        {"mpf", 5, 0, 0, 0, false, {{0x12, 1}, {0x28, 1}, {0x2C, 1}}},
        {"unknown emg mode", 6, 0, 0, 0, false, {{0x12, 1}}},
        // Motion events always go by indication, whatever the stream flag.
        {"motion events", 0, 2, 0, 0, false, {{0x12, 1}, {0x20, 2}}},
        {"imu and motion", 0, 3, 0, 0, false, {{0x12, 1}, {0x1D, 1}, {0x20, 2}}},
        {"imu with indications", 0, 1, 0, 0, true, {{0x12, 1}, {0x1D, 2}}},
        {"unknown imu mode", 0, 4, 0, 0, false, {{0x12, 1}}},
        {"everything", 4, 3, 1, 1, false,
         {{0x12, 1}, {0x2C, 1}, {0x2F, 1}, {0x32, 1}, {0x35, 1}, {0x28, 1}, {0x1D, 1}, {0x20, 2}, {0x39, 2},
          {0x24, 2}}},
        {"log and classifier only on 1", 0, 0, 2, 2, false, {{0x12, 1}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(streamConfigurationWrites(c.emg, c.imu, c.log, c.classifier, c.indications), c.expected) << c.name;
}

TEST(StreamConfiguration, LogValuesAndWireBytes)
{
    EXPECT_EQ(logConfigurationValue(1), 0x0002);
    EXPECT_EQ(logConfigurationValue(0), 0x0000);
    EXPECT_EQ(logConfigurationValue(2), 0x0000);
    EXPECT_EQ(logConfigurationValue(7), 0x0004);
    // The low byte goes first: 0x0102 becomes 0x02, 0x01.
    EXPECT_EQ(configurationValueBytes(0x0102), (std::array<std::uint8_t, 2>{0x02, 0x01}));
}
