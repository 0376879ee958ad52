#pragma once

#include <string>
#include <string_view>

// What the fuzz targets assert beyond "no crash". A failed check prints what
// broke and aborts, which libFuzzer keeps as a finding.
namespace fuzzcheck {

[[noreturn]] void fail(const std::string& what, std::string_view detail = {});

inline void require(bool condition, const char* what, std::string_view detail = {})
{
    if (!condition)
        fail(what, detail);
}

// Well-formed UTF-8 as Unicode defines it: no overlong forms, no surrogates,
// nothing above U+10FFFF, no truncated sequence. Written from the table of
// well-formed byte sequences, apart from the code under test.
bool isValidUtf8(std::string_view text);

// One complete JSON text and nothing after it.
bool isValidJson(const std::string& text);

} // namespace fuzzcheck
