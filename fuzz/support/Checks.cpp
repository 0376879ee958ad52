/*
 * Reports failed checks and judges whether bytes are well-formed UTF-8 or one JSON text. The two
 * validators return false on bad input instead of failing themselves, so a caller passes their
 * result to require, which calls fail. They keep no state between calls.
 */
#include "fuzz/support/Checks.h"

#include <picojson.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace fuzzcheck {

// Shows at most 512 bytes of detail, with those outside printable ASCII as hex, so a newline in
// the input appears as \x0a.
void fail(const std::string& what, std::string_view detail)
{
    std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    if (!detail.empty()) {
        std::fprintf(stderr, "  in: ");
        for (unsigned char c : detail.substr(0, 512))
            std::fprintf(stderr, (c >= 0x20 && c < 0x7f) ? "%c" : "\\x%02x", c);
        std::fprintf(stderr, "%s\n", detail.size() > 512 ? "..." : "");
    }
    std::abort();
}

bool isValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            // E0 80..9F would be overlong (below U+0800), and ED A0..BF would encode surrogates.
            length = 3;
            if (lead == 0xE0)
                low = 0xA0;
            if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            // F0 80..8F would be overlong (below U+10000), and F4 90..BF would lie above U+10FFFF.
            length = 4;
            if (lead == 0xF0)
                low = 0x90;
            if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (text.size() - i < length)
            return false;
        const unsigned char second = static_cast<unsigned char>(text[i + 1]);
        if (second < low || second > high)
            return false;
        for (std::size_t k = 2; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if (next < 0x80 || next > 0xBF)
                return false;
        }
        i += length;
    }
    return true;
}

bool isValidJson(const std::string& text)
{
    picojson::value value;
    std::string error;
    try {
        // The parser stops after the first value, so the end pointer must be compared too: "{} x"
        // parses without error but ends at byte 2 of 4.
        const char* end = picojson::parse(value, text.data(), text.data() + text.size(), &error);
        return error.empty() && end == text.data() + text.size();
    } catch (const std::exception&) {
        return false; // a number beyond double's range
    }
}

} // namespace fuzzcheck
