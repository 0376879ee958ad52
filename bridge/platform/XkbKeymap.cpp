#include "bridge/platform/XkbKeymap.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <bitset>

namespace {

int bitCount(unsigned mask)
{
    return static_cast<int>(std::bitset<8>(mask).count());
}

bool isLockingKeysym(KeySym sym)
{
    return sym == XK_Caps_Lock || sym == XK_Shift_Lock || sym == XK_Num_Lock || sym == XK_Scroll_Lock;
}

} // namespace

bool XkbKeymap::load(Display* display)
{
    places_.clear();
    unused_.clear();
    for (unsigned& key : modifierKeys_)
        key = 0;

    // The modifier keys, and which modifiers only lock keys set.
    unsigned lockingMask = LockMask;
    if (XModifierKeymap* modifiers = XGetModifierMapping(display)) {
        for (int bit = 0; bit < 8; ++bit) {
            bool onlyLocks = true;
            for (int i = 0; i < modifiers->max_keypermod; ++i) {
                const KeyCode code = modifiers->modifiermap[bit * modifiers->max_keypermod + i];
                if (code == 0)
                    continue;
                const KeySym sym = XkbKeycodeToKeysym(display, code, 0, 0);
                if (isLockingKeysym(sym))
                    continue;
                onlyLocks = false;
                if (modifierKeys_[bit] == 0)
                    modifierKeys_[bit] = code;
            }
            if (onlyLocks)
                lockingMask |= 1u << bit;
        }
        XFreeModifiermap(modifiers);
    }

    XkbDescPtr xkb = XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    if (!xkb)
        return false;
    XkbStateRec state{};
    XkbGetState(display, XkbUseCoreKbd, &state);

    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        const int groups = XkbKeyNumGroups(xkb, code);
        bool any = false;
        for (int i = 0; i < XkbKeyNumSyms(xkb, code) && !any; ++i)
            any = XkbKeySymsPtr(xkb, code)[i] != NoSymbol;
        if (groups == 0 || !any) {
            unused_.push_back(static_cast<unsigned>(code));
            continue;
        }
        // Keys with fewer groups than the current one wrap to their first.
        const int group = state.group < groups ? state.group : 0;
        const XkbKeyTypePtr type = XkbKeyKeyType(xkb, code, group);
        const int width = XkbKeyGroupWidth(xkb, code, group);
        for (int level = 0; level < width; ++level) {
            const KeySym sym = XkbKeySymEntry(xkb, code, level, group);
            if (sym == NoSymbol)
                continue;
            bool reachable = level == 0;
            unsigned mask = 0;
            for (int i = 0; level > 0 && i < type->map_count; ++i) {
                const XkbKTMapEntryRec& entry = type->map[i];
                if (!entry.active || entry.level != level || (entry.mods.mask & lockingMask))
                    continue;
                if (!reachable || bitCount(entry.mods.mask) < bitCount(mask)) {
                    reachable = true;
                    mask = entry.mods.mask;
                }
            }
            // Every modifier asked for needs a key that sets it.
            for (int bit = 0; reachable && bit < 8; ++bit)
                reachable = !(mask & (1u << bit)) || modifierKeys_[bit] != 0;
            if (!reachable)
                continue;
            auto known = places_.find(sym);
            if (known == places_.end() || bitCount(mask) < bitCount(known->second.modifiers))
                places_[sym] = Place{static_cast<unsigned>(code), mask};
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
    return true;
}

XkbKeymap::Place XkbKeymap::find(unsigned long keysym) const
{
    const auto found = places_.find(keysym);
    return found == places_.end() ? Place{} : found->second;
}

unsigned XkbKeymap::modifierKeycode(int bit) const
{
    return bit >= 0 && bit < 8 ? modifierKeys_[bit] : 0;
}
