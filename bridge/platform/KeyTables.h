#pragma once

#include <Qt>

#include <cstdint>

// The program's own key codes are indexes 0..100 (0 = no key) shared by the
// script key names and the keyboard mapper. These tables translate them; the
// X keysyms live with the X11 backend.

constexpr int kKeyIndexCount = 101;

enum KeyAction {
    KeyActionPress = 1,
    KeyActionRelease = 2,
};

enum ModifierMask {
    ModifierShift = 1,
    ModifierControl = 2,
    ModifierAlt = 4,
    // Read as Control by maskToQtModifiers, but sendKeyPress sends no key
    // for it.
    ModifierSecondControl = 8,
    ModifierMeta = 16,
};

enum MouseButtonCode {
    MouseButtonNone = 0,
    MouseButtonLeft = 1,
    MouseButtonRight = 2,
    MouseButtonMiddle = 4,
};

enum KeyIndex {
    KeyIndexLeftShift = 81,
    KeyIndexLeftAlt = 83,
    KeyIndexLeftControl = 85,
    KeyIndexLeftWindows = 89,
};

// The modifier keys sendKeyPress and mouse clicks press, in the order they go
// down and come up again.
struct ModifierKey {
    int maskBit;
    int keyIndex;
};
inline constexpr ModifierKey kModifierKeyOrder[] = {
    {ModifierShift, KeyIndexLeftShift},
    {ModifierControl, KeyIndexLeftControl},
    {ModifierAlt, KeyIndexLeftAlt},
    {ModifierMeta, KeyIndexLeftWindows},
};

bool isValidKeyIndex(int index);

// The virtual-key code of a key index. 0 for keys that have none (command
// keys, function) and for indexes outside 0..100; such keys are never sent.
std::uint16_t keyIndexToVirtualKey(int index);

// Qt::Key_unknown for indexes outside 0..100.
int keyIndexToQtKey(int index);
// The first index whose Qt key matches, so left and right variants give the
// left one; 0 when the key is not in the table.
int qtKeyToKeyIndex(int qtKey);

int qtModifiersToMask(Qt::KeyboardModifiers modifiers);
Qt::KeyboardModifiers maskToQtModifiers(int mask);
int qtMouseButtonToButton(Qt::MouseButton button);
