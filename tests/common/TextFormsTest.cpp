#include "common/TextForms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

namespace {

struct FormatCase {
    std::uint64_t mac;
    const char* separator;
    const char* text;
};

TEST(TextForms, FormatMacAddress)
{
    const FormatCase cases[] = {
        {0x112233445566ull, "-", "66-55-44-33-22-11"},
        {0x112233445566ull, "", "665544332211"},
        {0x112233445566ull, ":", "66:55:44:33:22:11"},
        {0x0000000000ffull, "-", "ff-00-00-00-00-00"},
        {0xabcdef012345ull, "::", "45::23::01::ef::cd::ab"},
        // A separator holding a hex digit gives the zero text with "-".
        {0x112233445566ull, "a", "00-00-00-00-00-00"},
        {0x112233445566ull, "x0", "00-00-00-00-00-00"},
        // A value beyond 48 bits gives the zero text with the given separator.
        {0x1000000000000ull, ":", "00:00:00:00:00:00"},
        {0, "-", "00-00-00-00-00-00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatMacAddress(c.mac, c.separator), c.text) << c.separator << " " << std::hex << c.mac;
}

struct ParseCase {
    const char* text;
    const char* separator;
    std::uint64_t mac;
};

TEST(TextForms, ParseMacAddressAcceptsOnlyWellFormedText)
{
    const ParseCase cases[] = {
        {"66-55-44-33-22-11", "-", 0x112233445566ull},
        {"665544332211", "", 0x112233445566ull},
        {"AB-cd-EF-01-23-45", "-", 0x452301efcdabull},
        {"66::55::44::33::22::11", "::", 0x112233445566ull},
        {"66-55-44-33-22-11-", "-", 0},  // trailing separator
        {"66-55-44-33-22", "-", 0},      // a pair missing
        {"66-55-44-33-22-1G", "-", 0},   // not a hex digit
        {"66-55-44-33-22-11", "a", 0},   // separator holds a hex digit
        {"66-55-44-33-22-11", "", 0},    // separator where none belongs
        {"", "-", 0},
        // Right length, misplaced separators: must not parse to some other address.
        {"6655-44-33-22-11-", "-", 0},
        {"66-5544-33-22-11-", "-", 0},
        {"-66-55-44-33-22-1", "-", 0},
        {"66:55-44-33-22-11", "-", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseMacAddress(c.text, c.separator), c.mac) << '"' << c.text << "\" sep \"" << c.separator << '"';
}

TEST(TextForms, ParseReadsWhatFormatWrites)
{
    std::mt19937_64 random(42);
    for (const char* separator : {"-", "", ":", "::"}) {
        for (int i = 0; i < 200; ++i) {
            const std::uint64_t mac = random() & 0xffffffffffffull;
            EXPECT_EQ(parseMacAddress(formatMacAddress(mac, separator), separator), mac);
        }
    }
}

TEST(TextForms, Uint64ToDecimalString)
{
    EXPECT_EQ(uint64ToDecimalString(0), "0");
    EXPECT_EQ(uint64ToDecimalString(18838586676582ull), "18838586676582");
    EXPECT_EQ(uint64ToDecimalString(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
}

} // namespace
