#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vavsim {

// Reads little-endian fields from a received payload; running past its end
// throws std::out_of_range instead of reading beyond the bytes that arrived.
class PayloadReader {
public:
    explicit PayloadReader(const std::vector<std::uint8_t>& payload)
        : payload_(payload)
    {
    }

    std::uint8_t u8()
    {
        need(1);
        return payload_[pos_++];
    }
    std::uint16_t u16()
    {
        need(2);
        const std::uint16_t value = std::uint16_t(payload_[pos_] | (payload_[pos_ + 1] << 8));
        pos_ += 2;
        return value;
    }
    std::uint64_t bdAddr()
    {
        need(6);
        std::uint64_t value = 0;
        for (int i = 0; i < 6; ++i)
            value = (value << 8) | payload_[pos_++];
        return value;
    }
    // A byte array: the length byte, then exactly that many bytes.
    std::vector<std::uint8_t> array()
    {
        const std::size_t length = u8();
        need(length);
        std::vector<std::uint8_t> data(payload_.begin() + long(pos_), payload_.begin() + long(pos_ + length));
        pos_ += length;
        return data;
    }

private:
    void need(std::size_t count) const
    {
        if (payload_.size() - pos_ < count)
            throw std::out_of_range("payload too short");
    }

    const std::vector<std::uint8_t>& payload_;
    std::size_t pos_ = 0;
};

} // namespace vavsim
