#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zizidu::gatt {

// A vibration of up to six steps, each a duration and a strength, in the
// armband's own units.
class VibrationPattern {
public:
    static constexpr std::size_t kMaxSteps = 6;

    struct Step {
        std::uint16_t duration = 0;
        std::uint8_t strength = 0;
    };

    // Throws std::runtime_error when the pattern already holds kMaxSteps
    // steps, and leaves the pattern as it was.
    void addStep(std::uint16_t duration, std::uint8_t strength);

    const std::vector<Step>& steps() const { return steps_; }

private:
    std::vector<Step> steps_;
};

} // namespace zizidu::gatt
