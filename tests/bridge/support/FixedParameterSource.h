#pragma once

#include "bridge/IMouseMoverParameterSource.h"

namespace bridgetest {

// Pointer parameters pinned to given values, in place of the preferences.
class FixedParameterSource : public IMouseMoverParameterSource {
public:
    FixedParameterSource(float acceleration, float sensitivity)
        : acceleration_(acceleration)
        , sensitivity_(sensitivity)
    {
    }
    float acceleration() override { return acceleration_; }
    float sensitivity() override { return sensitivity_; }

private:
    float acceleration_;
    float sensitivity_;
};

} // namespace bridgetest
