/*
 * Checks two classifiers, one for the 16-byte armband service UUID and one for EMG handles, mainly
 * with near misses.
 */
#include "hub/gatt/Attributes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

using namespace zizidu::gatt;

TEST(Attributes, OnlyTheExactServiceUuidMarksAnArmband)
{
    const std::array<std::uint8_t, 16> uuid = {0x42, 0x48, 0x12, 0x4a, 0x7f, 0x2c, 0x48, 0x47,
                                               0xb9, 0xde, 0x04, 0xa9, 0x01, 0x00, 0x06, 0xd5};
    EXPECT_TRUE(isArmbandServiceUuid(uuid.data(), uuid.size()));

    for (std::size_t k = 0; k < uuid.size(); ++k) {
        auto other = uuid;
        // Flips one bit in one byte per round, so a comparison that skips a position fails there.
        other[k] ^= 0x01;
        EXPECT_FALSE(isArmbandServiceUuid(other.data(), other.size())) << "byte " << k;
    }
    EXPECT_FALSE(isArmbandServiceUuid(uuid.data(), 15));
    EXPECT_FALSE(isArmbandServiceUuid(nullptr, 16));

    // The first 16 bytes match, so only the length can give this one away.
    std::array<std::uint8_t, 17> longer{};
    std::copy(uuid.begin(), uuid.end(), longer.begin());
    EXPECT_FALSE(isArmbandServiceUuid(longer.data(), longer.size()));
}

TEST(Attributes, EmgChannels)
{
    for (std::uint16_t h : {0x2B, 0x2E, 0x31, 0x34})
        EXPECT_TRUE(isEmgChannel(h)) << h;
    // 0x2C and 0x2F directly follow accepted handles.
    for (std::uint16_t h : {0x2C, 0x2F, 0x27, 0x38, 0x00})
        EXPECT_FALSE(isEmgChannel(h)) << h;
}
