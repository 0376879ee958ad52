#pragma once

// The screen overlay as the agent chooser resets it on every change of agent;
// the overlay of the built-in apps implements it.
class ISystemOverlay {
public:
    virtual ~ISystemOverlay() = default;
    virtual void showPointer(bool visible, bool secondFlag) = 0;
    // Clamped to 0.1..10 by the overlay.
    virtual void setZoomFactor(float factor, bool animated) = 0;
};
