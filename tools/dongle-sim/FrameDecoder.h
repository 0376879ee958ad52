#pragma once

#include "tools/dongle-sim/BgapiFrame.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vavsim {

// Cuts the byte stream from the host into frames, however the bytes arrive.
class FrameDecoder {
public:
    void feed(const std::uint8_t* data, std::size_t size);
    // Takes the next complete frame; false when none is complete yet.
    bool next(BgapiFrame& frame);
    void reset() { buffer_.clear(); }

private:
    std::vector<std::uint8_t> buffer_;
};

} // namespace vavsim
