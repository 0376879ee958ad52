/*
 * Translates key indexes, modifier masks and mouse buttons between the program's codes,
 * virtual-key codes and Qt's values. Two constant tables run in parallel with the key index as the
 * position in both, so an entry inserted or moved in one must be matched in the other and in the
 * KeyIndex constants. Lookups by index check the range first; the way back from a Qt key searches
 * the Qt table. Nothing here changes state.
 */
#include "bridge/platform/KeyTables.h"

namespace {

// The position is the key index: A is 1, the digit 0 is 36, F1 is 37, left Shift is 81 and Escape
// is 100. An entry left out would still compile, because the language fills the end of the array
// with zeros.
const std::uint16_t kVirtualKeys[kKeyIndexCount] = {
    0,
    // A-Z
    0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D,
    0x4E, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A,
    // 1-9, 0
    0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x30,
    // F1-F20
    0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79,
    0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F, 0x80, 0x81, 0x82, 0x83,
    // left, right, up, down
    0x25, 0x27, 0x26, 0x28,
    // home, end, page up, page down
    0x24, 0x23, 0x21, 0x22,
    // backspace, delete, space, tab, return
    0x08, 0x2E, 0x20, 0x09, 0x0D,
    // ` - = [ ] \ ; ' , . /
    0xC0, 0xBD, 0xBB, 0xDB, 0xDD, 0xDC, 0xBA, 0xDE, 0xBC, 0xBE, 0xBF,
    // shift L/R, alt L/R, control L/R, command L/R, Windows L/R, function
    0xA0, 0xA1, 0x12, 0x12, 0xA2, 0xA3, 0, 0, 0x5B, 0x5C, 0,
    // caps lock
    0x14,
    // volume up, volume down, mute, next, previous, stop, play/pause
    0xAF, 0xAE, 0xAD, 0xB0, 0xB1, 0xB2, 0xB3,
    // escape
    0x1B,
};

// The media keys, 93 to 99, have virtual-key codes above but Key_unknown here, so they can be sent
// by index yet not found from a Qt key.
const int kQtKeys[kKeyIndexCount] = {
    Qt::Key_unknown,
    Qt::Key_A, Qt::Key_B, Qt::Key_C, Qt::Key_D, Qt::Key_E, Qt::Key_F, Qt::Key_G,
    Qt::Key_H, Qt::Key_I, Qt::Key_J, Qt::Key_K, Qt::Key_L, Qt::Key_M, Qt::Key_N,
    Qt::Key_O, Qt::Key_P, Qt::Key_Q, Qt::Key_R, Qt::Key_S, Qt::Key_T, Qt::Key_U,
    Qt::Key_V, Qt::Key_W, Qt::Key_X, Qt::Key_Y, Qt::Key_Z,
    Qt::Key_1, Qt::Key_2, Qt::Key_3, Qt::Key_4, Qt::Key_5, Qt::Key_6, Qt::Key_7,
    Qt::Key_8, Qt::Key_9, Qt::Key_0,
    Qt::Key_F1, Qt::Key_F2, Qt::Key_F3, Qt::Key_F4, Qt::Key_F5, Qt::Key_F6, Qt::Key_F7,
    Qt::Key_F8, Qt::Key_F9, Qt::Key_F10, Qt::Key_F11, Qt::Key_F12, Qt::Key_F13,
    Qt::Key_F14, Qt::Key_F15, Qt::Key_F16, Qt::Key_F17, Qt::Key_F18, Qt::Key_F19,
    Qt::Key_F20,
    Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down,
    Qt::Key_Home, Qt::Key_End, Qt::Key_PageUp, Qt::Key_PageDown,
    Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Space, Qt::Key_Tab, Qt::Key_Return,
    Qt::Key_QuoteLeft, Qt::Key_Minus, Qt::Key_Equal, Qt::Key_BracketLeft,
    Qt::Key_BracketRight, Qt::Key_Backslash, Qt::Key_Semicolon, Qt::Key_Apostrophe,
    Qt::Key_Comma, Qt::Key_Period, Qt::Key_Slash,
    Qt::Key_Shift, Qt::Key_Shift, Qt::Key_Alt, Qt::Key_Alt, Qt::Key_Control, Qt::Key_Control,
    Qt::Key_unknown, Qt::Key_unknown, Qt::Key_Meta, Qt::Key_Meta, Qt::Key_unknown,
    Qt::Key_CapsLock,
    Qt::Key_unknown, Qt::Key_unknown, Qt::Key_unknown, Qt::Key_unknown,
    Qt::Key_unknown, Qt::Key_unknown, Qt::Key_unknown,
    Qt::Key_Escape,
};

} // namespace

bool isValidKeyIndex(int index)
{
    return index >= 0 && index < kKeyIndexCount;
}

std::uint16_t keyIndexToVirtualKey(int index)
{
    return isValidKeyIndex(index) ? kVirtualKeys[index] : 0;
}

int keyIndexToQtKey(int index)
{
    return isValidKeyIndex(index) ? kQtKeys[index] : Qt::Key_unknown;
}

int qtKeyToKeyIndex(int qtKey)
{
    // Searching upwards makes the left variant win: Key_Shift stands at 81 and 82 and gives 81.
    // Key_unknown matches at index 0 at once, the same answer as for a key that is not found.
    for (int index = 0; index < kKeyIndexCount; ++index) {
        if (kQtKeys[index] == qtKey)
            return index;
    }
    return 0;
}

int qtModifiersToMask(Qt::KeyboardModifiers modifiers)
{
    // ModifierSecondControl is never set here, so a mask does not always survive the round trip: 8
    // becomes ControlModifier and comes back as 2. Other Qt modifiers, such as the keypad one, are
    // dropped.
    int mask = 0;
    if (modifiers & Qt::ShiftModifier)
        mask |= ModifierShift;
    if (modifiers & Qt::ControlModifier)
        mask |= ModifierControl;
    if (modifiers & Qt::AltModifier)
        mask |= ModifierAlt;
    if (modifiers & Qt::MetaModifier)
        mask |= ModifierMeta;
    return mask;
}

Qt::KeyboardModifiers maskToQtModifiers(int mask)
{
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    if (mask & ModifierShift)
        modifiers |= Qt::ShiftModifier;
    if (mask & (ModifierControl | ModifierSecondControl))
        modifiers |= Qt::ControlModifier;
    if (mask & ModifierAlt)
        modifiers |= Qt::AltModifier;
    if (mask & ModifierMeta)
        modifiers |= Qt::MetaModifier;
    return modifiers;
}

int qtMouseButtonToButton(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return MouseButtonLeft;
    case Qt::RightButton:
        return MouseButtonRight;
    case Qt::MiddleButton:
        return MouseButtonMiddle;
    // Extra buttons, such as back and forward, have no code and give 0, which sendMouseButton
    // ignores.
    default:
        return MouseButtonNone;
    }
}
