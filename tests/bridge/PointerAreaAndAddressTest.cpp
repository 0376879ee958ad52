#include "bridge/AddressText.h"
#include "bridge/PointerArea.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(PointerAreaTest, StartsAtOriginAndStaysInsideTheBox)
{
    PointerArea area(100.0f, 50.0f, 300.0f, 250.0f);
    EXPECT_EQ(area.x(), 0.0f); // not clamped before the first move
    EXPECT_EQ(area.y(), 0.0f);

    area.setNormalized(0.25f, 0.5f);
    EXPECT_FLOAT_EQ(area.x(), 150.0f);
    EXPECT_FLOAT_EQ(area.y(), 150.0f);

    area.moveBy(1000.0f, -1000.0f);
    EXPECT_FLOAT_EQ(area.x(), 300.0f);
    EXPECT_FLOAT_EQ(area.y(), 50.0f);

    area.setNormalized(-1.0f, 2.0f);
    EXPECT_FLOAT_EQ(area.x(), 100.0f);
    EXPECT_FLOAT_EQ(area.y(), 250.0f);
}

TEST(PointerAreaTest, IgnoresNonFiniteInput)
{
    PointerArea area(0.0f, 0.0f, 1000.0f, 1000.0f);
    area.setNormalized(0.5f, 0.5f);
    area.moveBy(std::numeric_limits<float>::quiet_NaN(), 10.0f);
    area.setNormalized(std::numeric_limits<float>::infinity(), 0.1f);
    EXPECT_FLOAT_EQ(area.x(), 500.0f);
    EXPECT_FLOAT_EQ(area.y(), 500.0f);
}

TEST(AddressTextTest, HexFormIsLeastSignificantByteFirst)
{
    EXPECT_EQ(formatAddressHex(0x112233445566ull), "66-55-44-33-22-11");
    EXPECT_EQ(formatAddressHex(0), "00-00-00-00-00-00");
    // Only the six low bytes count.
    EXPECT_EQ(formatAddressHex(0xffff0000000000abull), "ab-00-00-00-00-00");
}

TEST(AddressTextTest, DecodesBase32TextMostSignificantByteFirst)
{
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"B", "00-00-00-00-00-01"},
        {"7", "00-00-00-00-00-1f"},
        {"AB", "00-00-00-00-00-20"},               // second character holds bits 5..9
        {"A.B.", "00-00-00-00-00-20"},            // full stops do not count
        {"BCDEFGHIJ", "09-41-cc-52-0c-41"},       // nine characters
        {"777777777H", "ff-ff-ff-ff-ff-ff"},      // 2^48 - 1: largest accepted
        {"AAAAAAAAAI", ""},                       // 2^48: too large
        {"", ""},
        {"...", ""},                              // nothing left after the full stops
        {"ABCDEFGHIJK", ""},                      // eleven characters
        {"AB1", ""},                              // 1 is not a digit of the alphabet
        {"ab", ""},                               // lower case is not either
        {"A8", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatAddressFromText(c.text), c.expected) << '"' << c.text << '"';
}

} // namespace
