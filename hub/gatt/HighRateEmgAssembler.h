#pragma once

#include "hub/gatt/Payloads.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace zizidu::gatt {

// Samples produced by one high-rate EMG notification, in order (two or three).
struct EmgSamples {
    std::array<EmgSample, 3> samples{};
    std::size_t count = 0;

    const EmgSample* begin() const { return samples.data(); }
    const EmgSample* end() const { return samples.data() + count; }
};

// Reassembles the samples of the high-rate EMG channel pairs (0x2B with 0x2E,
// 0x31 with 0x34). The first of a pair carries two whole samples and the
// first half of a third; its partner carries the other half and two whole
// samples, so a pair gives five samples.
//
// The half sample waiting for its partner is used at most once: it is cleared
// when its partner takes it and on reset(), which the owner calls on
// disconnect and on every mode write. Otherwise a half kept across lost
// notifications or a reconnect would be spliced into an unrelated sample.
class HighRateEmgAssembler {
public:
    // Throws ParseException when the value is shorter than 20 bytes and
    // std::invalid_argument when `handle` is not an EMG channel.
    EmgSamples feed(std::uint16_t handle, const std::uint8_t* data, std::size_t size);

    void reset();

private:
    std::uint16_t carryHandle_ = 0;
    std::array<std::int8_t, 4> carry_{};
};

} // namespace zizidu::gatt
