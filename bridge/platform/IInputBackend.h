#pragma once

// Pointer position or size in pixels of the primary screen, whose top-left
// corner is (0, 0).
struct ScreenPoint {
    float x = 0.0f;
    float y = 0.0f;
};

struct ScreenBounds {
    float left = 0.0f;
    float top = 0.0f;
    float right = 0.0f;
    float bottom = 0.0f;
};

// The low-level injection seam under ISystemMouse and sendKeyPress: one call
// per injected event, nothing batched. Key indexes are the program's key
// codes (1..100, see KeyTables.h); buttons are 1 left, 2 right, 4 middle.
// Used from one thread at a time.
class IInputBackend {
public:
    virtual ~IInputBackend() = default;

    virtual void key(int keyIndex, bool down) = 0;
    virtual void button(int button, bool down) = 0;
    virtual void moveRelative(int dx, int dy) = 0;
    virtual void moveAbsolute(float x, float y) = 0;
    // Wheel clicks: positive turns away from the user (scrolls up).
    virtual void wheel(int steps) = 0;
    virtual ScreenPoint cursor() = 0;
    virtual ScreenBounds screenBounds() = 0;
};
