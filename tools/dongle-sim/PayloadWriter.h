#pragma once

#include <cstdint>
#include <vector>

namespace vavsim {

// Builds a little-endian BGAPI payload field by field.
class PayloadWriter {
public:
    PayloadWriter& u8(std::uint8_t value)
    {
        bytes_.push_back(value);
        return *this;
    }
    PayloadWriter& i8(std::int8_t value) { return u8(static_cast<std::uint8_t>(value)); }
    PayloadWriter& u16(std::uint16_t value)
    {
        bytes_.push_back(static_cast<std::uint8_t>(value & 0xff));
        bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
        return *this;
    }
    // The 6-byte address field: the most significant of the 48 bits first.
    PayloadWriter& bdAddr(std::uint64_t address)
    {
        for (int shift = 40; shift >= 0; shift -= 8)
            bytes_.push_back(static_cast<std::uint8_t>(address >> shift));
        return *this;
    }
    PayloadWriter& raw(const std::vector<std::uint8_t>& data)
    {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return *this;
    }
    // A byte array: its length byte, then the bytes.
    PayloadWriter& array(const std::vector<std::uint8_t>& data)
    {
        u8(static_cast<std::uint8_t>(data.size()));
        return raw(data);
    }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace vavsim
