#pragma once

// Where a pointer controller reads how fast the pointer should move. Both
// values are meaningful in 0..1; readers clamp them.
class IMouseMoverParameterSource {
public:
    virtual ~IMouseMoverParameterSource() = default;
    virtual float acceleration() = 0;
    virtual float sensitivity() = 0;
};
