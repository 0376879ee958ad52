#include "hub/ApplicationId.h"

#include <cstddef>

namespace zizidu {

namespace {

// ASCII only: the C library's classification would follow the locale.
bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isDashOrUnderscore(char c)
{
    return c == '-' || c == '_';
}

} // namespace

bool isValidApplicationId(std::string_view text)
{
    if (text.empty())
        return true;
    if (text.size() > 255)
        return false;

    char previous = '.';
    std::size_t dots = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool segmentEdge = i == 0 || previous == '.' || i + 1 == text.size();
        if (segmentEdge) {
            if (isDashOrUnderscore(c) || c == '.')
                return false;
        } else if (c == '.') {
            // The first segment needs two letters, so no dot before position 2.
            if (isDashOrUnderscore(previous) || i < 2)
                return false;
            ++dots;
        }
        if (dots == 0 && !isLetter(c))
            return false;
        if (!isLetter(c) && !isDigit(c) && !isDashOrUnderscore(c) && c != '.')
            return false;
        previous = c;
    }
    return dots >= 2;
}

} // namespace zizidu
