/*
 * Turns high-rate EMG notifications into whole eight-sensor samples. The first channel of a pair
 * leaves half a sample in carry_ and its handle in carryHandle_; the partner's feed joins that
 * half with its own first four bytes. Calls must therefore follow arrival order.
 */
#include "hub/gatt/HighRateEmgAssembler.h"

#include "hub/gatt/Attributes.h"
#include "hub/gatt/PayloadParsers.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace zizidu::gatt {

namespace {

// Expects a second channel, 0x2E or 0x34; anything but 0x2E is treated as 0x34.
std::uint16_t partnerOf(std::uint16_t second)
{
    return second == attribute::kEmg1 ? attribute::kEmg0 : attribute::kEmg2;
}

} // namespace

EmgSamples HighRateEmgAssembler::feed(std::uint16_t handle, const std::uint8_t* data, std::size_t size)
{
    if (!isEmgChannel(handle))
        throw std::invalid_argument("not an EMG channel: " + std::to_string(handle));
    // Parsing comes before any change of state, so a short value throws and leaves the stored half
    // as it was.
    const HighRateEmgValue value = parseHighRateEmg(data, size);
    // Pointers from data(): &b[20] on the 20-element array is out of range
    // (and aborts under _GLIBCXX_ASSERTIONS).
    const std::int8_t* b = value.bytes.data();

    EmgSamples out;
    auto append = [&out](const std::int8_t* first, const std::int8_t* second) {
        EmgSample& s = out.samples[out.count++];
        std::copy(first, first + 4, s.begin());
        std::copy(second, second + 4, s.begin() + 4);
    };

    if (handle == attribute::kEmg0 || handle == attribute::kEmg2) {
        append(b, b + 4);
        append(b + 8, b + 12);
        std::copy(b + 16, b + 20, carry_.begin());
        carryHandle_ = handle;
        return out;
    }

    // Without a matching first half, bytes 0 to 3 are skipped and only the two whole samples come
    // out.
    if (carryHandle_ == partnerOf(handle)) {
        append(carry_.data(), b);
        reset();
    }
    append(b + 4, b + 8);
    append(b + 12, b + 16);
    return out;
}

void HighRateEmgAssembler::reset()
{
    // 0 is no EMG handle, so it never equals a partner and marks the carry as empty.
    carryHandle_ = 0;
    carry_.fill(0);
}

} // namespace zizidu::gatt
