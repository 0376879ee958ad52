/*
 * Generates a Lua connector script from a mapper model in two steps. First each binding sets the
 * current pose-and-edge key and its actions visit back, adding Lua statements to a locked or an
 * unlocked table and raising flags for the helpers they need. Then the text is written: header
 * globals, helpers, the two tables, the dispatcher and the activation handlers. The walk has to
 * finish first, because the flags decide which helper blocks and handlers are written.
 */
#include "scripting/LuaSerializer.h"

#include "scripting/PlatformName.h"
#include "scripting/ScriptModel.h"
#include "scripting/ScriptVocabulary.h"

#include <cstdio>

namespace scripting {

namespace {

// keyPress and mouseClick turn a timed unlock into 'hold' on 'down' and back into 'timed' on 'up'.
// Their flags remember that the switch was made, so an 'up' whose 'down' came under another unlock
// type starts no timed unlock. An edge other than these two leaves the unlock type alone.
const char* const kSupportFunctions =
    "----------------------------\n"
    "-- Helpers\n"
    "function conditionallySwapWave(pose)\n"
    "    if vav.getArm() == 'left' then\n"
    "        if pose == 'waveIn' then\n"
    "            pose = 'waveOut'\n"
    "        elseif pose == 'waveOut' then\n"
    "            pose = 'waveIn'\n"
    "        end\n"
    "    end\n"
    "    return pose\n"
    "end\n"
    "\n"
    "unlockType = ''\n"
    "function unlock(type)\n"
    "    unlockType = type\n"
    "    vav.unlock(unlockType)\n"
    "end\n"
    "\n"
    "function getUnlockType()\n"
    "    return unlockType\n"
    "end\n"
    "\n"
    "keyPressSuspendedUnlockTimer = false\n"
    "function keyPress(key, edge, ...)\n"
    "\n"
    "    if edge == 'down' and getUnlockType() == 'timed' then\n"
    "        unlock('hold')\n"
    "        keyPressSuspendedUnlockTimer = true\n"
    "    end\n"
    "\n"
    "    vav.notifyUserAction()\n"
    "    vav.keyboard(key, edge, ...)\n"
    "\n"
    "    if edge == 'up' and keyPressSuspendedUnlockTimer then\n"
    "        unlock('timed')\n"
    "        keyPressSuspendedUnlockTimer = false\n"
    "    end\n"
    "end\n"
    "\n"
    "mouseClickSuspendedUnlockTimer = false\n"
    "function mouseClick(button, edge, ...)\n"
    "    if edge == 'down' and getUnlockType() == 'timed' then\n"
    "        unlock('hold')\n"
    "        mouseClickSuspendedUnlockTimer = true\n"
    "    end\n"
    "\n"
    "    vav.notifyUserAction()\n"
    "    vav.mouse(button, edge, ...)\n"
    "\n"
    "    if edge == 'up' and mouseClickSuspendedUnlockTimer then\n"
    "        unlock('timed')\n"
    "        mouseClickSuspendedUnlockTimer = false\n"
    "    end\n"
    "end\n"
    "\n";

// The flag limits the clean-up to mouse control that unlockAndControlMouse turned on. Whichever of
// lock and deactivation comes first clears it, so the other then does nothing.
const char* const kMouseFunctions =
    "-- Toggles unlock and keeps mouse control synchronized with unlock state\n"
    "enabledMouseOnUnlock = false\n"
    "function unlockAndControlMouse()\n"
    "    unlock('hold')\n"
    "    enabledMouseOnUnlock = true\n"
    "    vav.controlMouse(true)\n"
    "end\n"
    "\n"
    "function onLockMouse()\n"
    "    -- If mouse was enabled on unlock then disable\n"
    "    -- it regardless of how the lock was issued\n"
    "    if enabledMouseOnUnlock then\n"
    "        enabledMouseOnUnlock = false\n"
    "        vav.controlMouse(false)\n"
    "    end\n"
    "end\n"
    "\n"
    "function onDeactivateMouse()\n"
    "    -- Disable mouse control so that we always resume\n"
    "    -- this script with mouse control disabled\n"
    "    if enabledMouseOnUnlock then\n"
    "        enabledMouseOnUnlock = false\n"
    "        vav.controlMouse(false)\n"
    "    end\n"
    "end\n"
    "\n";

// The same scheme with names of its own, since a script can contain this block and the mouse block
// together.
const char* const kPointerFunctions =
    "-- Toggles unlock and keeps presentation pointer control synchronized with unlock state\n"
    "enabledPresentationPointerOnUnlock = false\n"
    "function unlockAndControlPresentationPointer()\n"
    "    unlock('hold')\n"
    "    enabledPresentationPointerOnUnlock = true\n"
    "    vav.presentationPointer(true, true)\n"
    "end\n"
    "\n"
    "function onLockPresentationPointer()\n"
    "    -- If pointer control was enabled on unlock then disable\n"
    "    -- it regardless of how the lock was issued\n"
    "    if enabledPresentationPointerOnUnlock then\n"
    "        enabledPresentationPointerOnUnlock = false\n"
    "        vav.presentationPointer(false, false)\n"
    "    end\n"
    "end\n"
    "\n"
    "function onDeactivatePresentationPointer()\n"
    "    -- Disable pointer control so that we always resume\n"
    "    -- this script with pointer control disabled\n"
    "    if enabledPresentationPointerOnUnlock then\n"
    "        enabledPresentationPointerOnUnlock = false\n"
    "        vav.presentationPointer(false, false)\n"
    "    end\n"
    "end\n"
    "\n";

// The deadline starts at load time, so the first later tick that finds the armband locked unlocks
// it. After that, attempts are at least 500 ms apart: one at 1010 sets the deadline to 1510, and
// the next can come at 1511.
const char* const kWatchdog =
    "-- No unlock gesture is defined so we periodically \n"
    "-- check to make sure the vav is unlocked\n"
    "unlockingDeadline = vav.getTimeMilliseconds()\n"
    "function onPeriodic()\n"
    "    if vav.getTimeMilliseconds() > unlockingDeadline and not vav.isUnlocked() then\n"
    "        unlock('hold')\n"
    "        unlockingDeadline = vav.getTimeMilliseconds() + 500\n"
    "    end\n"
    "end\n"
    "\n";

// Waves are swapped before the lookup, so the tables need no left-arm entries. The key is built as
// pose, underscore, edge, exactly as serialize builds currentKey_; a key with no entry gives nil
// and the pose is ignored.
const char* const kDispatch =
    "function currentBindings()\n"
    "    if vav.isUnlocked() then\n"
    "        return UNLOCKED_BINDINGS\n"
    "    else\n"
    "        return LOCKED_BINDINGS\n"
    "    end\n"
    "end\n"
    "\n"
    "function onPoseEdge(pose, edge)\n"
    "    pose = conditionallySwapWave(pose)\n"
    "    fn = currentBindings()[pose .. '_' .. edge]\n"
    "    if fn then\n"
    "        fn()\n"
    "    end\n"
    "end\n"
    "\n";

// Each name brings its own leading comma, so an empty mask adds nothing and the call still closes
// correctly. The names arrive in the Lua helpers as their "..." arguments.
std::string modifierArguments(std::uint32_t mask)
{
    std::string out;
    for (std::uint32_t bit : modifierMaskToList(mask))
        out += ", \"" + keyboardModifierName(bit) + "\"";
    return out;
}

} // namespace

std::string escapeLuaStringContent(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative, compare below 0x20
        // and be escaped as a control byte.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            // Always three digits, so a digit that follows is never taken
            // into the escape.
            char escape[5];
            // A newline followed by "5" becomes \0105, read as byte 10 and then "5"; the short
            // form \105 would be read as the letter "i". The buffer holds the backslash, three
            // digits and the terminator.
            std::snprintf(escape, sizeof escape, "\\%03u", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

// The entry appears with its first statement, so a binding without actions leaves no key. Bindings
// with the same pose and edge add to one function, in model order.
void LuaSerializer::addLocked(const std::string& statement)
{
    locked_[currentKey_].push_back(statement);
}

void LuaSerializer::addUnlocked(const std::string& statement)
{
    unlocked_[currentKey_].push_back(statement);
}

// Bound in the locked table alone: this action adds nothing for the same gesture while unlocked.
void LuaSerializer::visit(const TimedUnlock&)
{
    addLocked("unlock('timed')");
    unlockSeen_ = true;
}

void LuaSerializer::visit(const ToggleLockState&)
{
    addLocked("unlock('hold')");
    addUnlocked("vav.lock()");
    unlockSeen_ = true;
}

// The unlocked half only locks; turning mouse control off is left to onLockMouse, which also
// covers locks issued elsewhere.
void LuaSerializer::visit(const ToggleUnlockAndMouseControl&)
{
    addLocked("unlockAndControlMouse()");
    addUnlocked("vav.lock()");
    unlockSeen_ = true;
    mouseNeeded_ = true;
}

void LuaSerializer::visit(const ToggleUnlockAndPresentationPointer&)
{
    addLocked("unlockAndControlPresentationPointer()");
    addUnlocked("vav.lock()");
    unlockSeen_ = true;
    pointerNeeded_ = true;
}

// The state is asked for when the gesture happens, not tracked in the script. No helper block is
// needed, so mouseNeeded_ stays as it is.
void LuaSerializer::visit(const ToggleMouseControl&)
{
    addUnlocked("vav.controlMouse(not vav.mouseControlEnabled())");
}

void LuaSerializer::visit(const TogglePresentationPointer&)
{
    addUnlocked("vav.presentationPointer(not vav.presentationPointerEnabled(), true)");
}

void LuaSerializer::visit(const ToggleZoom&)
{
    addUnlocked("vav.presentationPointerZoom(not vav.presentationPointerZoomActive())");
}

// Goes through the script's keyPress helper rather than vav.keyboard, so that a timed unlock is
// suspended while the key is down.
void LuaSerializer::visit(const KeyPress& action)
{
    addUnlocked("keyPress('" + keyboardKeyName(action.key) + "', '" + keyboardEdgeName(action.edge) + "'"
                + modifierArguments(action.modifiers) + ")");
}

void LuaSerializer::visit(const MouseClick& action)
{
    addUnlocked("mouseClick('" + mouseButtonName(action.button) + "', '" + mouseEdgeName(action.edge) + "'"
                + modifierArguments(action.modifiers) + ")");
}

// Keys are written bare, so pose and edge together must form a valid Lua name. The map sorts them,
// which makes the output independent of binding order across keys. Statements are separated by
// line breaks alone, which Lua accepts.
void LuaSerializer::writeTable(const Table& table)
{
    bool first = true;
    for (const auto& entry : table) {
        if (!first)
            out_ << ",\n";
        first = false;
        out_ << "    " << entry.first << " = function() ";
        for (std::size_t i = 0; i < entry.second.size(); ++i) {
            if (i > 0)
                out_ << "\n            ";
            out_ << entry.second[i];
        }
        out_ << " end";
    }
    out_ << "\n";
}

void LuaSerializer::serialize(const ScriptModel& model)
{
    // Everything from an earlier run is dropped, so one serializer can write several models
    // without mixing their bindings or flags.
    out_.str(std::string());
    out_.clear();
    locked_.clear();
    unlocked_.clear();
    currentKey_.clear();
    unlockSeen_ = mouseNeeded_ = pointerNeeded_ = false;

    for (const GestureBinding& binding : model.bindings()) {
        // Set before the actions run, because the visit methods take their table key from it.
        currentKey_ = poseName(binding.pose) + "_" + binding.edge;
        for (const auto& action : binding.actions)
            action->serialize(*this);
    }

    const std::string title = escapeLuaStringContent(model.title());
    out_ << "scriptId = '" << escapeLuaStringContent(model.scriptId()) << "'\n"
         << "minVezUrezoraVersion = '" << escapeLuaStringContent(model.minimumVersion()) << "'\n"
         << "scriptTitle = '" << title << "'\n"
         << "\n"
         << "function activeAppName()\n"
         << "    return '" << title << "'\n"
         << "end\n"
         << "\n";

    out_ << kSupportFunctions;
    if (mouseNeeded_)
        out_ << kMouseFunctions;
    if (pointerNeeded_)
        out_ << kPointerFunctions;
    // Statements enter the locked table only through actions that set unlockSeen_. Without one
    // that table is empty and no gesture could ever reach the unlocked bindings, so the script
    // unlocks by itself.
    if (!unlockSeen_)
        out_ << kWatchdog;

    out_ << "----------------------------\n"
         << "-- Map poses to functions\n"
         << "LOCKED_BINDINGS = {\n";
    writeTable(locked_);
    out_ << "}\n\nUNLOCKED_BINDINGS = {\n";
    writeTable(unlocked_);
    out_ << "}\n\n" << kDispatch;

    out_ << "---------------------------\n"
         << "-- Script activation handling\n"
         << "function onForegroundWindowChange(app, title)\n"
         << "    return ";
    // Without filters the script accepts every foreground window.
    if (model.filters().empty()) {
        out_ << "true\n";
    } else {
        // Filters are alternatives. Lua's "and" binds tighter than "or", so each filter's
        // conditions stay together without parentheses. An empty application or window adds no
        // condition; with both empty the platform alone decides. Escaping protects the literal,
        // but string.match still reads the text as a Lua pattern, where "." matches any character.
        bool first = true;
        for (const ApplicationFilter& filter : model.filters()) {
            if (!first)
                out_ << "        or ";
            first = false;
            out_ << "platform == '" << kPlatformName << "'";
            if (!filter.application.empty())
                out_ << " and \n           string.match(app, '" << escapeLuaStringContent(filter.application) << "')";
            if (!filter.window.empty())
                out_ << " and \n           string.match(title, '" << escapeLuaStringContent(filter.window) << "')";
            out_ << "\n";
        }
    }
    out_ << "end\n\n";

    out_ << "---------------------------\n"
         << "-- Set how the Vav Armband handles locking\n"
         << "vav.setLockingPolicy('none')\n"
         << "\n";

    // Each handler is written once with the calls of both features inside, since a second Lua
    // definition of the same global function would replace the first.
    if (mouseNeeded_ || pointerNeeded_) {
        out_ << "function onActiveChange(isActive)\n"
             << "    if not isActive then\n";
        if (mouseNeeded_)
            out_ << "           onDeactivateMouse()\n";
        if (pointerNeeded_)
            out_ << "           onDeactivatePresentationPointer()\n";
        out_ << "    end\n"
             << "end\n"
             << "\n"
             << "function onLock()\n";
        if (mouseNeeded_)
            out_ << "       onLockMouse()\n";
        if (pointerNeeded_)
            out_ << "       onLockPresentationPointer()\n";
        out_ << "end\n"
             << "\n";
    }
}

} // namespace scripting

std::string scriptModelToLua(const ScriptModel& model)
{
    scripting::LuaSerializer serializer;
    serializer.serialize(model);
    return serializer.text();
}
