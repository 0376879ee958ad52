/*
 * Packs one packet into its line bytes: a four-byte header, then the payload.
 */
#include "tools/dongle-sim/BgapiFrame.h"

#include <algorithm>

namespace vavsim {

std::vector<std::uint8_t> encodeFrame(bool event, std::uint8_t messageClass, std::uint8_t messageId,
                                      const std::vector<std::uint8_t>& payload)
{
    const std::size_t length = std::min<std::size_t>(payload.size(), 0x7ff);
    std::vector<std::uint8_t> line;
    line.reserve(4 + length);
    // An event with 300 payload bytes (0x12c) gets byte 0 = 0x81 and byte 1 = 0x2c.
    line.push_back(static_cast<std::uint8_t>((event ? 0x80 : 0x00) | ((length >> 8) & 0x07)));
    line.push_back(static_cast<std::uint8_t>(length & 0xff));
    line.push_back(messageClass);
    line.push_back(messageId);
    line.insert(line.end(), payload.begin(), payload.begin() + long(length));
    return line;
}

} // namespace vavsim
