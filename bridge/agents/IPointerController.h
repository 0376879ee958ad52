#pragma once

// A pointer that follows the motion of the preferred armband while active.
// The mouse controller's x() and y() are pixels of the primary screen; every
// other controller's are fractions (0..1). setPosition takes fractions for
// all of them. Main thread only.
class IPointerController {
public:
    virtual ~IPointerController() = default;

    virtual float x() = 0;
    virtual float y() = 0;
    virtual void setPosition(float x, float y) = 0;
    // Only switches following on or off; moves nothing.
    virtual void setActive(bool active) = 0;
    virtual bool active() = 0;
    // setPosition(0.5, 0.5).
    virtual void center() = 0;
};
