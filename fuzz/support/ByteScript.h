#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace fuzzinput {

// Reads a fuzz input front to back as a script of small values, so that a
// seed can be written by hand (or by fuzz/corpus/make-seeds.py) as plain
// bytes: a number takes as few little-endian bytes as its range needs, a
// text is a length then its bytes. Past the end every read gives zeros or
// nothing.
class ByteScript {
public:
    ByteScript(const std::uint8_t* data, std::size_t size)
        : data_(data)
        , size_(size)
    {
    }

    std::size_t left() const { return size_ - at_; }

    // A number in lo..hi (inclusive): ceil(log256(hi - lo + 1)) bytes, taken
    // modulo the range.
    template <typename T>
    T number(T lo, T hi)
    {
        static_assert(std::is_integral<T>::value, "integers only");
        using U = std::make_unsigned_t<T>;
        const std::uint64_t range = std::uint64_t(U(hi) - U(lo));
        std::uint64_t value = 0;
        std::size_t shift = 0;
        for (std::uint64_t span = range; span != 0; span >>= 8, shift += 8)
            value |= std::uint64_t(byte()) << shift;
        if (range != std::numeric_limits<std::uint64_t>::max())
            value %= range + 1;
        return T(U(lo) + U(value));
    }

    // Any value of T: sizeof(T) bytes.
    template <typename T>
    T number()
    {
        return number<T>(std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    }

    // The bits of a float as they stand (NaN and infinities included).
    float real()
    {
        const auto bits = number<std::uint32_t>();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    bool flag() { return (byte() & 1) != 0; }

    std::vector<std::uint8_t> bytes(std::size_t count)
    {
        count = std::min(count, left());
        std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + count);
        at_ += count;
        return out;
    }

    // A length in 0..max, then that many bytes (fewer at the end).
    std::string text(std::size_t max)
    {
        const std::vector<std::uint8_t> raw = bytes(number<std::size_t>(0, max));
        return std::string(raw.begin(), raw.end());
    }

    std::string rest()
    {
        const std::vector<std::uint8_t> raw = bytes(left());
        return std::string(raw.begin(), raw.end());
    }

private:
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

} // namespace fuzzinput
