/*
 * Writes report lines to standard output and formats bytes and 16-bit values as hex for them.
 */
#include "tools/dongle-sim/Reporter.h"

#include <cstdio>

namespace vavsim {

void Reporter::line(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string Reporter::hex(const std::uint8_t* data, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Three characters per byte cover two digits and a space, so appending does not reallocate.
    text.reserve(size * 3);
    for (std::size_t i = 0; i < size; ++i) {
        if (i != 0)
            text += ' ';
        text += digits[data[i] >> 4];
        text += digits[data[i] & 0x0f];
    }
    return text;
}

std::string Reporter::hex(const std::vector<std::uint8_t>& bytes)
{
    return hex(bytes.data(), bytes.size());
}

std::string Reporter::hexTail(const std::vector<std::uint8_t>& bytes)
{
    return bytes.empty() ? std::string() : " " + hex(bytes);
}

std::string Reporter::hex16(std::uint16_t value)
{
    // Seven characters are needed: "0x", four digits and the terminator.
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

} // namespace vavsim
