#pragma once

#include <string_view>

namespace zizidu {

// Whether `text` is an application identifier in reverse-domain form: three
// or more dot-separated segments; the first of ASCII letters only and at
// least two long; the others of letters, digits, "-" and "_", not empty and
// neither beginning nor ending with "-" or "_"; no leading or trailing dot;
// at most 255 bytes. The empty text is valid (no identifier given).
bool isValidApplicationId(std::string_view text);

} // namespace zizidu
