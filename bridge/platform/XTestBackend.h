#pragma once

#include "bridge/platform/IInputBackend.h"
#include "bridge/platform/KeyTables.h"
#include "bridge/platform/XkbKeymap.h"

#include <bitset>
#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

struct _XDisplay;

// Injects through the XTest extension on a private X connection of its own,
// so it neither needs nor disturbs the toolkit's connection. Keys are found
// through their keysyms in the current XKB keymap, whatever the layout: the
// modifiers of the level that carries the keysym (Shift, AltGr) are pressed
// around the key and released after it. A keysym no key carries is typed
// through a spare keycode (one without any keysym) bound to it; a few such
// bindings are kept for reuse and undone when the backend goes. A client
// reads a key's keysym when it gets to the event, which may be after the
// binding changed: a binding is therefore neither changed nor undone until
// kSpareGrace after its key's last event, at exit too. Keymap changes
// (setxkbmap, another layout group) are picked up at the next key; a keysym
// the layout then has is typed with the layout's own key, and bindings a new
// keymap replaced are forgotten.
// Keycode 0 is never sent. Every event is flushed at once. Screen
// coordinates are pixels of the primary monitor (XRandR), or of the whole
// root when there is none. A lost X server turns injection off; it never
// ends the process.
class XTestBackend : public IInputBackend {
public:
    // Opens `displayName`, or $DISPLAY when empty. Without a display or the
    // XTest extension the backend logs why and then does nothing.
    explicit XTestBackend(const std::string& displayName = std::string());
    ~XTestBackend() override;

    XTestBackend(const XTestBackend&) = delete;
    XTestBackend& operator=(const XTestBackend&) = delete;

    // False without a display, or once the X server went away.
    bool isOpen() const { return display_ != nullptr && !lost_; }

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

    // Spare keycodes bound at most at a time: enough for F13-F20 together,
    // which common keymaps lack, so typing them never waits for a binding's
    // grace to end.
    static constexpr std::size_t kMaxSpareKeycodes = 8;
    // How long a spare keycode keeps its keysym after its key's last event.
    static constexpr std::chrono::milliseconds kSpareGrace{1000};

    // The keysym of program key `keyIndex` (0 for keys X has none for).
    static unsigned long keysymOf(int keyIndex);

private:
    struct Spare {
        unsigned keycode;
        unsigned long keysym;
        std::chrono::steady_clock::time_point lastUse;
    };
    struct Origin {
        int x = 0;
        int y = 0;
    };

    void clickButton(unsigned xButton);
    void refreshKeymap();
    // A spare keycode bound to `keysym`; 0 when none is free.
    unsigned bindSpare(unsigned long keysym);
    void unbindSpares();
    // Forgets the spares whose keycodes no longer carry their keysym alone.
    void dropReplacedSpares();
    std::vector<unsigned> spareKeycodes() const;
    // Marks an event just sent on `keycode`, when it is a spare.
    void touchSpare(unsigned keycode);
    // The primary monitor's place and size in root pixels.
    void primaryMonitor(Origin& origin, int& width, int& height);
    static void onConnectionLost(_XDisplay* display, void* self);

    _XDisplay* display_ = nullptr;
    bool lost_ = false;
    int xkbEventBase_ = -1;
    bool keymapStale_ = true;
    XkbKeymap keymap_;
    std::vector<Spare> spares_;
    // Keycodes of keys pressed and not yet released, by key index: a key
    // goes up where it went down, whatever the keymap did in between.
    std::map<int, unsigned> held_;
    std::bitset<kKeyIndexCount> reportedMissing_;
};
