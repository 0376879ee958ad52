#pragma once

#include "bridge/platform/IInputBackend.h"

#include <string>
#include <vector>

// A test double for IInputBackend: logs every injected event as a line of
// text ("key 81 down", "button 1 up", "moveBy 3 -2", "moveTo 10.5 20",
// "wheel -2") and keeps a cursor that follows the moves. Tests may set the
// cursor to imitate the user moving the physical mouse.
class RecordingBackend : public IInputBackend {
public:
    void key(int keyIndex, bool down) override;
    void button(int button, bool down) override;
    void moveRelative(int dx, int dy) override;
    void moveAbsolute(float x, float y) override;
    void wheel(int steps) override;
    ScreenPoint cursor() override;
    ScreenBounds screenBounds() override;

    void setCursor(float x, float y);
    void setScreenBounds(const ScreenBounds& bounds);

    const std::vector<std::string>& events() const { return events_; }
    void clearEvents() { events_.clear(); }

private:
    std::vector<std::string> events_;
    ScreenPoint cursor_;
    ScreenBounds bounds_{0.0f, 0.0f, 1920.0f, 1080.0f};
};
