#pragma once

#include <cstdint>
#include <vector>

namespace vavsim {

// One packet on the serial line: the header fields and the payload.
struct BgapiFrame {
    bool event = false;
    std::uint8_t messageClass = 0;
    std::uint8_t messageId = 0;
    std::vector<std::uint8_t> payload;
};

// The line form: byte 0 = event bit | length bits 10..8, byte 1 = length bits
// 7..0, byte 2 class, byte 3 id, then the payload. Payloads longer than the
// 11-bit count are cut to 2047 bytes.
std::vector<std::uint8_t> encodeFrame(bool event, std::uint8_t messageClass, std::uint8_t messageId,
                                      const std::vector<std::uint8_t>& payload);

} // namespace vavsim
