#pragma once

#include "bridge/platform/IInputBackend.h"

#include <vector>

class ISystemMouse;

// The keys a script pressed and has not released, so that they can be let go
// when the script stops acting: a key left down would stay down for every
// program. Keys pass through it on their way to the process-wide injection
// backend (read at each call, so a test's recording backend sees them). Mouse
// buttons go through ISystemMouse, which this does not see: the script API
// reports them with noteButton.
class HeldInput : public IInputBackend {
public:
    void key(int keyIndex, bool down) override;
    void button(int button, bool down) override;
    void moveRelative(int dx, int dy) override;
    void moveAbsolute(float x, float y) override;
    void wheel(int steps) override;
    ScreenPoint cursor() override;
    ScreenBounds screenBounds() override;

    // A button action (1 press, 2 release, 3 both) sent through ISystemMouse.
    void noteButton(int button, int action);

    // Key-ups for the held keys, the latest pressed first, and releases for
    // the held buttons through `mouse` (when there is one).
    void releaseAll(ISystemMouse* mouse);

    const std::vector<int>& heldKeys() const { return keys_; }
    const std::vector<int>& heldButtons() const { return buttons_; }

private:
    std::vector<int> keys_;
    std::vector<int> buttons_;
};
