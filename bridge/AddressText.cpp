/*
 * Both functions end in dash-joined lower-case hex, but one starts from a number and the other
 * must first decode text into one.
 */
#include "bridge/AddressText.h"

#include "common/TextForms.h"

std::string formatAddressHex(std::uint64_t address)
{
    return formatMacAddress(address & 0xffffffffffffull, "-");
}

std::string formatAddressFromText(const std::string& text)
{
    std::string digits;
    for (char c : text) {
        if (c != '.')
            digits += c;
    }
    // Ten characters of five bits make 50 bits, so no shift below leaves the 64-bit value.
    if (digits.empty() || digits.size() > 10)
        return "";

    std::uint64_t value = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        const char c = digits[i];
        std::uint64_t digit;
        if (c >= 'A' && c <= 'Z')
            digit = static_cast<std::uint64_t>(c - 'A');
        else if (c >= '2' && c <= '7')
            digit = static_cast<std::uint64_t>(c - '2') + 26;
        else
            return "";
        // "AB" gives 0 | 1 << 5 = 32, written as 00-00-00-00-00-20.
        value |= digit << (5 * i);
    }
    // The tenth character is shifted by 45, so anything above 'H' (7) there overflows 48 bits.
    if (value >> 48)
        return "";

    static const char hex[] = "0123456789abcdef";
    std::string result;
    for (int byte = 5; byte >= 0; --byte) {
        const unsigned b = (value >> (8 * byte)) & 0xffu;
        if (byte != 5)
            result += '-';
        result += hex[b >> 4];
        result += hex[b & 0xfu];
    }
    return result;
}
