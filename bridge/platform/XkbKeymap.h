#pragma once

#include <map>
#include <vector>

struct _XDisplay;

// Where each keysym sits in the X server's current keyboard map: the keycode,
// and the modifiers that select the level carrying it in the current group
// (Shift, the third-level shift of AltGr, ...). Lock modifiers (Caps Lock,
// Num Lock) are never asked for: pressing them toggles the user's state.
class XkbKeymap {
public:
    struct Place {
        unsigned keycode = 0; // 0: no key produces the keysym
        unsigned modifiers = 0; // X modifier mask to hold while the key goes down
    };

    // Reads the keymap of the core keyboard of `display`. False (and empty)
    // when the server has no XKB.
    bool load(_XDisplay* display);

    // The place needing the fewest modifiers, lowest keycode first, leaving
    // out the keycodes in `skip`; keycode 0 when there is none.
    Place find(unsigned long keysym, const std::vector<unsigned>& skip = {}) const;
    // Every keysym the key carries, in any group and level.
    std::vector<unsigned long> keysymsOf(unsigned keycode) const;
    // A key that sets the modifier of bit `bit` (0 Shift, 1 Lock, 2 Control,
    // 3..7 Mod1..Mod5) without locking it; 0 when there is none.
    unsigned modifierKeycode(int bit) const;
    // Keycodes that carry no keysym at all, lowest first.
    const std::vector<unsigned>& unusedKeycodes() const { return unused_; }

private:
    // Best first.
    std::map<unsigned long, std::vector<Place>> places_;
    std::map<unsigned, std::vector<unsigned long>> keysyms_;
    unsigned modifierKeys_[8] = {};
    std::vector<unsigned> unused_;
};
