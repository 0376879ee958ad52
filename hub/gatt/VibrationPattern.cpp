/*
 * Appends steps to a pattern, testing the limit before the vector is touched, so a refused step
 * changes nothing.
 */
#include "hub/gatt/VibrationPattern.h"

#include <stdexcept>

namespace zizidu::gatt {

void VibrationPattern::addStep(std::uint16_t duration, std::uint8_t strength)
{
    if (steps_.size() >= kMaxSteps)
        throw std::runtime_error(
            "Cannot add any more steps to this vibration pattern; maximum number of steps reached.");
    steps_.push_back(Step{duration, strength});
}

} // namespace zizidu::gatt
