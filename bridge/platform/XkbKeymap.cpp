/*
 * Turns the server's XKB keymap into tables that are then searched without asking the server
 * again. load() clears and refills them, starting with the modifier keys, because the pass over
 * the keycodes uses those to reject levels no key could select. The lookups below only read the
 * tables, so their answers describe the keymap as it was at the last load().
 */
#include "bridge/platform/XkbKeymap.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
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
    keysyms_.clear();
    unused_.clear();
    for (unsigned& key : modifierKeys_)
        key = 0;

    // The modifier keys, and which modifiers only lock keys set.
    unsigned lockingMask = LockMask;
    // The map is eight rows of max_keypermod keycodes, padded with zeros: with 4 keys per
    // modifier, Mod1 (bit 3) takes entries 12 to 15.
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
                // The first key that doesn't lock stands for the modifier; later ones in the row
                // are ignored.
                if (modifierKeys_[bit] == 0)
                    modifierKeys_[bit] = code;
            }
            // A modifier without any keys ends up here too, so levels that need it are ruled out
            // below.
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
        // A key that has groups but only NoSymbol in them counts as unused, just like one without
        // groups.
        if (groups == 0 || !any) {
            unused_.push_back(static_cast<unsigned>(code));
            continue;
        }
        std::vector<unsigned long>& carried = keysyms_[static_cast<unsigned>(code)];
        for (int i = 0; i < XkbKeyNumSyms(xkb, code); ++i) {
            const KeySym sym = XkbKeySymsPtr(xkb, code)[i];
            // A keysym repeated over levels or groups is kept once, so a key carrying the same
            // keysym on two levels yields a list of one.
            if (sym != NoSymbol && std::find(carried.begin(), carried.end(), sym) == carried.end())
                carried.push_back(sym);
        }
        // Keys with fewer groups than the current one wrap to their first.
        const int group = state.group < groups ? state.group : 0;
        const XkbKeyTypePtr type = XkbKeyKeyType(xkb, code, group);
        const int width = XkbKeyGroupWidth(xkb, code, group);
        for (int level = 0; level < width; ++level) {
            const KeySym sym = XkbKeySymEntry(xkb, code, level, group);
            if (sym == NoSymbol)
                continue;
            // Level 0 needs no modifiers. A higher level counts only once an entry of the key
            // type's map leads to it.
            bool reachable = level == 0;
            unsigned mask = 0;
            for (int i = 0; level > 0 && i < type->map_count; ++i) {
                const XkbKTMapEntryRec& entry = type->map[i];
                if (!entry.active || entry.level != level || (entry.mods.mask & lockingMask))
                    continue;
                // Of several combinations for one level the one with the fewest modifiers wins,
                // and the first on a tie. When both Shift and Lock select level 1, the Lock entry
                // has been skipped above and the mask becomes 1 (Shift).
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
            places_[sym].push_back(Place{static_cast<unsigned>(code), mask});
        }
    }
    XkbFreeKeyboard(xkb, 0, True);
    // The keycodes were visited in ascending order, and the stable sort keeps that order among
    // places with equally many modifiers.
    for (auto& entry : places_) {
        std::stable_sort(entry.second.begin(), entry.second.end(), [](const Place& a, const Place& b) {
            return bitCount(a.modifiers) < bitCount(b.modifiers);
        });
    }
    return true;
}

XkbKeymap::Place XkbKeymap::find(unsigned long keysym, const std::vector<unsigned>& skip) const
{
    const auto found = places_.find(keysym);
    if (found == places_.end())
        return Place{};
    // The list is sorted best first, so the first keycode not in `skip` is the answer.
    for (const Place& place : found->second) {
        if (std::find(skip.begin(), skip.end(), place.keycode) == skip.end())
            return place;
    }
    return Place{};
}

std::vector<unsigned long> XkbKeymap::keysymsOf(unsigned keycode) const
{
    // Unused keycodes have no entry here, so they give an empty list.
    const auto found = keysyms_.find(keycode);
    return found == keysyms_.end() ? std::vector<unsigned long>{} : found->second;
}

unsigned XkbKeymap::modifierKeycode(int bit) const
{
    return bit >= 0 && bit < 8 ? modifierKeys_[bit] : 0;
}
