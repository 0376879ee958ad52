/*
 * Passes key, button, pointer and wheel calls on to the process-wide backend while recording which
 * keys and buttons are down, in press order. releaseAll later empties both records and sends the
 * matching releases.
 */
#include "scripting/HeldInput.h"

#include "bridge/platform/DefaultInputBackend.h"
#include "bridge/platform/ISystemMouse.h"
#include "bridge/platform/KeyTables.h"

#include <algorithm>

namespace {

// A code is held at most once. Pressing 5, 9, 5 leaves {5, 9}, so a repeated key needs one
// release; releasing a code that is not held changes nothing.
void note(std::vector<int>& held, int code, bool down)
{
    const auto it = std::find(held.begin(), held.end(), code);
    if (down && it == held.end())
        held.push_back(code);
    else if (!down && it != held.end())
        held.erase(it);
}

} // namespace

void HeldInput::key(int keyIndex, bool down)
{
    // Sent before it is noted, so a backend call that throws leaves the record as it was.
    defaultInputBackend().key(keyIndex, down);
    note(keys_, keyIndex, down);
}

void HeldInput::button(int button, bool down)
{
    defaultInputBackend().button(button, down);
    note(buttons_, button, down);
}

void HeldInput::moveRelative(int dx, int dy)
{
    defaultInputBackend().moveRelative(dx, dy);
}

void HeldInput::moveAbsolute(float x, float y)
{
    defaultInputBackend().moveAbsolute(x, y);
}

void HeldInput::wheel(int steps)
{
    defaultInputBackend().wheel(steps);
}

ScreenPoint HeldInput::cursor()
{
    return defaultInputBackend().cursor();
}

ScreenBounds HeldInput::screenBounds()
{
    return defaultInputBackend().screenBounds();
}

void HeldInput::noteButton(int button, int action)
{
    // A click (both bits) leaves nothing held.
    if ((action & (KeyActionPress | KeyActionRelease)) == KeyActionPress)
        note(buttons_, button, true);
    else if ((action & (KeyActionPress | KeyActionRelease)) == KeyActionRelease)
        note(buttons_, button, false);
}

void HeldInput::releaseAll(ISystemMouse* mouse)
{
    // Taken out first: a release that throws must not be retried forever.
    std::vector<int> keys;
    keys.swap(keys_);
    std::vector<int> buttons;
    buttons.swap(buttons_);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        defaultInputBackend().key(*it, false);
    // With a null mouse no button release is sent, yet the buttons no longer count as held.
    if (mouse) {
        for (int button : buttons)
            mouse->button(button, KeyActionRelease, 0);
    }
}
