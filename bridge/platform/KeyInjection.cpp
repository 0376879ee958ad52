#include "bridge/platform/KeyInjection.h"

#include "bridge/platform/DefaultInputBackend.h"
#include "bridge/platform/IInputBackend.h"
#include "bridge/platform/KeyTables.h"


namespace {

bool isKnownButton(int button)
{
    return button == MouseButtonLeft || button == MouseButtonRight || button == MouseButtonMiddle;
}

} // namespace

void sendKeyPress(IInputBackend& backend, int key, int action, int modifiers)
{
    // Indexes come from scripts and from mapper settings: never trust them.
    if (!isValidKeyIndex(key))
        return;
    const bool hasKey = keyIndexToVirtualKey(key) != 0;

    if (action & KeyActionPress) {
        for (const ModifierKey& m : kModifierKeyOrder) {
            if (modifiers & m.maskBit)
                backend.key(m.keyIndex, true);
        }
        if (hasKey)
            backend.key(key, true);
    }
    if (action & KeyActionRelease) {
        // No pause between press and release: the events travel in order on
        // the backend's one connection, and a sleep, however short, costs the
        // timer slack (tens of microseconds) on every tapped key.
        if (hasKey)
            backend.key(key, false);
        for (const ModifierKey& m : kModifierKeyOrder) {
            if (modifiers & m.maskBit)
                backend.key(m.keyIndex, false);
        }
    }
}

void sendKeyPress(int key, int action, int modifiers)
{
    sendKeyPress(defaultInputBackend(), key, action, modifiers);
}

void sendMouseButton(IInputBackend& backend, int button, int action)
{
    if (!isKnownButton(button))
        return;
    if (action & KeyActionPress)
        backend.button(button, true);
    else if (action & KeyActionRelease)
        backend.button(button, false);
}
