#pragma once

// A pointer controller (overlay pointer or mouse pointer) that the agent
// chooser switches on and off.
class IPointerController {
public:
    virtual ~IPointerController() = default;
    virtual void setActive(bool active) = 0;
};
