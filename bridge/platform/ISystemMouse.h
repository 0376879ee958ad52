#pragma once

// The mouse as the built-in apps and connector scripts drive it. Screen
// coordinates are pixels of the primary screen. Button codes: 1 left, 2 right,
// 4 middle; actions: 1 press, 2 release, 3 both; modifier mask: 1 Shift,
// 2 Control, 4 Alt, 8 (no key), 16 Meta.
class ISystemMouse {
public:
    virtual ~ISystemMouse() = default;

    virtual void position(float& x, float& y) = 0;
    virtual void button(int button, int action, int modifiers) = 0;
    virtual void moveBy(float dx, float dy) = 0;
    virtual void moveTo(float x, float y) = 0;
    virtual void scroll(int amount) = 0;
};
