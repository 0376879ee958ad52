#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vavsim {

// The simulator's report lines on standard output, one per event, flushed at
// once so that a test reading the pipe sees each line when it happens.
class Reporter {
public:
    void line(const std::string& text);

    // Lower-case hex bytes separated by single spaces ("" for no bytes).
    static std::string hex(const std::uint8_t* data, std::size_t size);
    static std::string hex(const std::vector<std::uint8_t>& bytes);
    // " " followed by hex(bytes), or "" for no bytes: for lines that end in bytes.
    static std::string hexTail(const std::vector<std::uint8_t>& bytes);
    static std::string hex16(std::uint16_t value); // "0x0019"
};

} // namespace vavsim
