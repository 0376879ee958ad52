/*
 * Converts a 48-bit address between a number and six hex pairs, lowest byte first: 0x060504030201
 * with ":" gives "01:02:03:04:05:06", and parsing reverses it. Zero doubles as the parser's
 * failure result, so callers cannot tell malformed text from an all-zero address.
 */
#include "common/TextForms.h"

namespace {

const char kHexDigits[] = "1234567890ABCDEFabcdef";

bool holdsHexDigit(const std::string& text)
{
    return text.find_first_of(kHexDigits) != std::string::npos;
}

std::string zeroText(const std::string& separator)
{
    std::string text = "00";
    for (int k = 1; k < 6; ++k)
        text += separator + "00";
    return text;
}

} // namespace

std::string formatMacAddress(std::uint64_t mac, const std::string& separator)
{
    // Hex digits in a separator would blend with the pairs, so the caller's separator is dropped
    // for "-" here.
    if (holdsHexDigit(separator))
        return zeroText("-");
    // Bits above the 48th fit in no pair; zeros are returned rather than a truncated address.
    if (mac >> 48)
        return zeroText(separator);

    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(12 + 5 * separator.size());
    for (int k = 0; k < 6; ++k) {
        if (k > 0)
            text += separator;
        const unsigned byte = (mac >> (8 * k)) & 0xffu;
        text += digits[byte >> 4];
        text += digits[byte & 0xfu];
    }
    return text;
}

std::uint64_t parseMacAddress(const std::string& text, const std::string& separator)
{
    if (holdsHexDigit(separator))
        return 0;
    const std::size_t step = separator.size() + 2;
    // The exact length, 17 for a one-character separator, keeps the indexes below in range: the
    // last pair then sits at 15 and 16.
    if (text.size() != 5 * separator.size() + 12)
        return 0;

    // Strict: each pair sits at k * step and each separator right behind a
    // pair, so a misplaced separator can never shift digits into other bytes.
    std::uint64_t mac = 0;
    for (std::size_t k = 0; k < 6; ++k) {
        const std::size_t at = k * step;
        const int high = hexDigitValue(text[at]);
        const int low = hexDigitValue(text[at + 1]);
        if (high < 0 || low < 0)
            return 0;
        // No separator follows the sixth pair.
        if (k < 5 && text.compare(at + 2, separator.size(), separator) != 0)
            return 0;
        mac |= static_cast<std::uint64_t>(high * 16 + low) << (8 * k);
    }
    return mac;
}

std::string uint64ToDecimalString(std::uint64_t value)
{
    return std::to_string(value);
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
