/*
 * Builds parse error messages; the size helper goes through the constructor, so it passes only the
 * reason and the prefix appears once.
 */
#include "hub/gatt/ParseException.h"

namespace zizidu::gatt {

ParseException::ParseException(const std::string& reason)
    : std::runtime_error("Unable to parse, " + reason)
{
}

ParseException ParseException::insufficientData(std::size_t minimum, std::size_t actual)
{
    return ParseException("insufficient data size (expected minimum=" + std::to_string(minimum) +
                          ", actual=" + std::to_string(actual) + ")");
}

} // namespace zizidu::gatt
