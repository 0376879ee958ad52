/*
 * Buffers host bytes and cuts them into frames by the length in the four-byte header, so a partial
 * frame waits for later feed() calls.
 */
#include "tools/dongle-sim/FrameDecoder.h"

namespace vavsim {

void FrameDecoder::feed(const std::uint8_t* data, std::size_t size)
{
    buffer_.insert(buffer_.end(), data, data + size);
}

bool FrameDecoder::next(BgapiFrame& frame)
{
    if (buffer_.size() < 4)
        return false;
    // Eleven bits: header bytes 0x01 0x2c announce 300 payload bytes.
    const std::size_t length = (std::size_t(buffer_[0] & 0x07) << 8) | buffer_[1];
    if (buffer_.size() < 4 + length)
        return false;
    frame.event = (buffer_[0] & 0x80) != 0;
    frame.messageClass = buffer_[2];
    frame.messageId = buffer_[3];
    frame.payload.assign(buffer_.begin() + 4, buffer_.begin() + long(4 + length));
    buffer_.erase(buffer_.begin(), buffer_.begin() + long(4 + length));
    return true;
}

} // namespace vavsim
