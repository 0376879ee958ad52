#pragma once

#include "bridge/platform/IInputBackend.h"
#include "bridge/platform/KeyTables.h"

#include <bitset>
#include <string>

struct _XDisplay;

// Injects through the XTest extension on a private X connection of its own,
// so it neither needs nor disturbs the toolkit's connection. Keys are found
// through their keysyms in the current keymap; a key the keymap lacks is
// skipped (logged once per key), never sent as keycode 0, and no keycode is
// rebound for it. Every event is flushed at once.
class XTestBackend : public IInputBackend {
public:
    // Opens `displayName`, or $DISPLAY when empty. Without a display or the
    // XTest extension the backend logs why and then does nothing.
    explicit XTestBackend(const std::string& displayName = std::string());
    ~XTestBackend() override;

    XTestBackend(const XTestBackend&) = delete;
    XTestBackend& operator=(const XTestBackend&) = delete;

    bool isOpen() const { return display_ != nullptr; }

    void key(int keyIndex, bool down) override;
    void button(int button, bool down) override;
    void moveRelative(int dx, int dy) override;
    void moveAbsolute(float x, float y) override;
    void wheel(int steps) override;
    ScreenPoint cursor() override;
    ScreenBounds screenBounds() override;

    // Wheel clicks sent per call at most, so a wild amount cannot stall the
    // caller for minutes.
    static constexpr int kMaxWheelSteps = 1000;

private:
    void clickButton(unsigned xButton);

    _XDisplay* display_ = nullptr;
    std::bitset<kKeyIndexCount> reportedMissing_;
};
