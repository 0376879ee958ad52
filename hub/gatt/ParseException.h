#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace zizidu::gatt {

// An attribute value that cannot be read. The message always begins
// "Unable to parse, "; the session logs it and drops the value (or rejects the
// armband when the value is its firmware version).
class ParseException : public std::runtime_error {
public:
    explicit ParseException(const std::string& reason);

    // "Unable to parse, insufficient data size (expected minimum=M, actual=S)".
    static ParseException insufficientData(std::size_t minimum, std::size_t actual);
};

} // namespace zizidu::gatt
