/*
 * Checks the Lua text generated from a script model in two ways. The first compares whole texts
 * with expected ones, put together from fixed blocks in the order header, helpers, optional mouse,
 * pointer or watchdog part, binding tables, dispatch, activation, locking policy and optional lock
 * hooks. The second runs generated texts in a plain interpreter and reads globals back, to show
 * that user text with quotes, line breaks or control bytes survives as data. Spaces and line
 * breaks count in the first kind, so a change in the generator's layout needs the same change
 * here.
 */
#include "scripting/LuaSerializer.h"
#include "scripting/PlatformName.h"
#include "scripting/ScriptModel.h"

#include <gtest/gtest.h>

#include <lua.hpp>

namespace {

using namespace scripting;

// The fixed parts of every generated connector, written out by hand.
const std::string kHelpers = R"(----------------------------
-- Helpers
function conditionallySwapWave(pose)
    if vav.getArm() == 'left' then
        if pose == 'waveIn' then
            pose = 'waveOut'
        elseif pose == 'waveOut' then
            pose = 'waveIn'
        end
    end
    return pose
end

unlockType = ''
function unlock(type)
    unlockType = type
    vav.unlock(unlockType)
end

function getUnlockType()
    return unlockType
end

keyPressSuspendedUnlockTimer = false
function keyPress(key, edge, ...)

    if edge == 'down' and getUnlockType() == 'timed' then
        unlock('hold')
        keyPressSuspendedUnlockTimer = true
    end

    vav.notifyUserAction()
    vav.keyboard(key, edge, ...)

    if edge == 'up' and keyPressSuspendedUnlockTimer then
        unlock('timed')
        keyPressSuspendedUnlockTimer = false
    end
end

mouseClickSuspendedUnlockTimer = false
function mouseClick(button, edge, ...)
    if edge == 'down' and getUnlockType() == 'timed' then
        unlock('hold')
        mouseClickSuspendedUnlockTimer = true
    end

    vav.notifyUserAction()
    vav.mouse(button, edge, ...)

    if edge == 'up' and mouseClickSuspendedUnlockTimer then
        unlock('timed')
        mouseClickSuspendedUnlockTimer = false
    end
end

)";

// Expected only in the model that binds ToggleUnlockAndMouseControl. The flag records that the
// unlock switched mouse control on, so locking or deactivating leaves alone mouse control that was
// switched on in another way.
const std::string kMouse = R"(-- Toggles unlock and keeps mouse control synchronized with unlock state
enabledMouseOnUnlock = false
function unlockAndControlMouse()
    unlock('hold')
    enabledMouseOnUnlock = true
    vav.controlMouse(true)
end

function onLockMouse()
    -- If mouse was enabled on unlock then disable
    -- it regardless of how the lock was issued
    if enabledMouseOnUnlock then
        enabledMouseOnUnlock = false
        vav.controlMouse(false)
    end
end

function onDeactivateMouse()
    -- Disable mouse control so that we always resume
    -- this script with mouse control disabled
    if enabledMouseOnUnlock then
        enabledMouseOnUnlock = false
        vav.controlMouse(false)
    end
end

)";

// The counterpart of the mouse block for the presentation pointer, with a flag of its own. Here
// the functions pass two arguments to the vav call, where the mouse block passes one.
const std::string kPointer = R"(-- Toggles unlock and keeps presentation pointer control synchronized with unlock state
enabledPresentationPointerOnUnlock = false
function unlockAndControlPresentationPointer()
    unlock('hold')
    enabledPresentationPointerOnUnlock = true
    vav.presentationPointer(true, true)
end

function onLockPresentationPointer()
    -- If pointer control was enabled on unlock then disable
    -- it regardless of how the lock was issued
    if enabledPresentationPointerOnUnlock then
        enabledPresentationPointerOnUnlock = false
        vav.presentationPointer(false, false)
    end
end

function onDeactivatePresentationPointer()
    -- Disable pointer control so that we always resume
    -- this script with pointer control disabled
    if enabledPresentationPointerOnUnlock then
        enabledPresentationPointerOnUnlock = false
        vav.presentationPointer(false, false)
    end
end

)";

// Expected when no binding unlocks. The first comment line ends in a blank that belongs to the
// text. A call later than the deadline unlocks if the band is locked and moves the deadline on by
// 500 ms: after an unlock at 1000 it is 1500, so the next can come at 1501.
const std::string kWatchdog = "-- No unlock gesture is defined so we periodically \n" R"(-- check to make sure the vav is unlocked
unlockingDeadline = vav.getTimeMilliseconds()
function onPeriodic()
    if vav.getTimeMilliseconds() > unlockingDeadline and not vav.isUnlocked() then
        unlock('hold')
        unlockingDeadline = vav.getTimeMilliseconds() + 500
    end
end

)";

// Pose and edge are joined to the key of a table entry, so 'fist' and 'on' look up 'fist_on'. The
// wave swap comes first, which makes waveIn on the left arm use the entry for waveOut. A pose
// without an entry in the current table does nothing.
const std::string kDispatch = R"(function currentBindings()
    if vav.isUnlocked() then
        return UNLOCKED_BINDINGS
    else
        return LOCKED_BINDINGS
    end
end

function onPoseEdge(pose, edge)
    pose = conditionallySwapWave(pose)
    fn = currentBindings()[pose .. '_' .. edge]
    if fn then
        fn()
    end
end

)";

// Stands in every expected text, whatever the bindings are.
const std::string kLocking = R"(---------------------------
-- Set how the Vav Armband handles locking
vav.setLockingPolicy('none')

)";

// The title goes in twice, as scriptTitle and as the result of activeAppName. Nothing is escaped
// here, so only titles without quotes, backslashes or control characters can be used.
std::string header(const std::string& title, const std::string& id = "com.virovov.keyboardmapper",
                   const std::string& version = "1.0.1")
{
    return "scriptId = '" + id + "'\nminVezUrezoraVersion = '" + version + "'\nscriptTitle = '" + title
           + "'\n\nfunction activeAppName()\n    return '" + title + "'\nend\n\n";
}

// An empty table is the opening line, an empty line and "}".
std::string tables(const std::string& locked, const std::string& unlocked)
{
    // Entries are passed without a line break at the end and without a comma after the last one.
    // With "" the two line breaks around it leave the empty line that an empty table has.
    return "----------------------------\n-- Map poses to functions\nLOCKED_BINDINGS = {\n" + locked
           + "\n}\n\nUNLOCKED_BINDINGS = {\n" + unlocked + "\n}\n\n";
}

// The expression stands directly behind "return", so further lines of it must bring their own
// indent.
std::string activation(const std::string& expression)
{
    return "---------------------------\n-- Script activation handling\n"
           "function onForegroundWindowChange(app, title)\n    return "
           + expression + "\nend\n\n";
}

const std::string platformTest = std::string("platform == '") + kPlatformName + "'";

// Uses the same id and version as the defaults of header(), so the two must be changed together.
ScriptModel mapperModel()
{
    return ScriptModel("Keyboard Mapper", "com.virovov.keyboardmapper", "1.0.1");
}

// Each block below builds one model and the text expected for it, and the loop at the end compares
// them all. What an action turns into depends on the table: some stand only among the locked
// bindings, some only among the unlocked ones and some in both.
TEST(LuaSerializer, GoldenTexts)
{
    struct Golden {
        const char* what;
        // Held by value, so the model outlives the block that built it.
        ScriptModel model;
        std::string text;
    };
    std::vector<Golden> goldens;

    {
        ScriptModel m = mapperModel();
        // Pose 5 comes out as doubleTap. A timed unlock has an entry only in the locked table, so
        // the unlocked one stays empty.
        m.addBinding(5, "on", TimedUnlock());
        goldens.push_back({"initial", m,
                           header("Keyboard Mapper") + kHelpers
                               + tables("    doubleTap_on = function() unlock('timed') end", "") + kDispatch
                               + activation("true") + kLocking});
    }
    {
        // Keys only: nothing unlocks, so the watchdog keeps the band open;
        // the keys sort by bytes.
        ScriptModel m = mapperModel();
        // KeyPress takes key, modifiers and edge: the modifiers 3 become "shift" and "control",
        // and the edges 1, 2 and 3 become 'down', 'up' and 'press'. MouseClick below takes the
        // edge before the modifiers, so its 3, 0 means 'click' without a modifier.
        m.addBinding(1, "on", KeyPress(1, 3, 3));
        m.addBinding(4, "on", KeyPress(100, 0, 1));
        // Added after the "on" binding but expected before it, since fingersSpread_off sorts ahead
        // of fingersSpread_on.
        m.addBinding(4, "off", KeyPress(100, 0, 2));
        m.addBinding(3, "on", MouseClick(1, 3, 0));
        goldens.push_back(
            {"keys only, with watchdog", m,
             header("Keyboard Mapper") + kHelpers + kWatchdog
                 + tables("",
                          "    fingersSpread_off = function() keyPress('escape', 'up') end,\n"
                          "    fingersSpread_on = function() keyPress('escape', 'down') end,\n"
                          "    fist_on = function() keyPress('a', 'press', \"shift\", \"control\") end,\n"
                          "    waveOut_on = function() mouseClick('left', 'click') end")
                 + kDispatch + activation("true") + kLocking});
    }
    {
        ScriptModel m = mapperModel();
        // One binding yields two entries under the same key: unlocking with the mouse while
        // locked, and vav.lock() while unlocked. It also brings in the mouse functions and the
        // onActiveChange and onLock hooks at the end of the text.
        m.addBinding(5, "on", ToggleUnlockAndMouseControl());
        // The modifiers 0x11 come out as "shift" and "win".
        m.addBinding(1, "on", MouseClick(2, 3, 0x11));
        m.addBinding(2, "on", ToggleMouseControl());
        goldens.push_back(
            {"unlock and mouse", m,
             header("Keyboard Mapper") + kHelpers + kMouse
                 + tables("    doubleTap_on = function() unlockAndControlMouse() end",
                          "    doubleTap_on = function() vav.lock() end,\n"
                          "    fist_on = function() mouseClick('right', 'click', \"shift\", \"win\") end,\n"
                          "    waveIn_on = function() vav.controlMouse(not vav.mouseControlEnabled()) end")
                 + kDispatch + activation("true") + kLocking
                 + "function onActiveChange(isActive)\n    if not isActive then\n           onDeactivateMouse()\n"
                   "    end\nend\n\nfunction onLock()\n       onLockMouse()\nend\n\n"});
    }
    {
        ScriptModel m = mapperModel();
        // Bound to the "off" edge, which must carry over to the key in both tables, doubleTap_off.
        m.addBinding(5, "off", ToggleUnlockAndPresentationPointer());
        m.addBinding(4, "on", ToggleZoom());
        // Pose 0 is a pose like the others and comes out as rest. It was added last and also sorts
        // last.
        m.addBinding(0, "on", TogglePresentationPointer());
        goldens.push_back(
            {"unlock and pointer, with zoom", m,
             header("Keyboard Mapper") + kHelpers + kPointer
                 + tables("    doubleTap_off = function() unlockAndControlPresentationPointer() end",
                          "    doubleTap_off = function() vav.lock() end,\n"
                          "    fingersSpread_on = function() "
                          "vav.presentationPointerZoom(not vav.presentationPointerZoomActive()) end,\n"
                          "    rest_on = function() "
                          "vav.presentationPointer(not vav.presentationPointerEnabled(), true) end")
                 + kDispatch + activation("true") + kLocking
                 + "function onActiveChange(isActive)\n    if not isActive then\n"
                   "           onDeactivatePresentationPointer()\n    end\nend\n\nfunction onLock()\n"
                   "       onLockPresentationPointer()\nend\n\n"});
    }
    {
        // Two actions on one key share one function; a second binding of the
        // same key adds to it.
        ScriptModel m = mapperModel();
        std::vector<std::unique_ptr<IAction>> two;
        // Stands in both tables, as unlock('hold') while locked and as vav.lock() while unlocked.
        // The two other actions appear only when unlocked.
        two.push_back(std::make_unique<ToggleLockState>());
        two.push_back(std::make_unique<KeyPress>(67, 0, 3));
        // This overload takes a list of actions. Their calls follow in list order, each on a line
        // of its own inside the one function.
        m.addBinding(1, "on", two);
        // Given for the same pose and edge, so it must go behind the two earlier calls; a second
        // fist_on entry in the table would replace the first when Lua runs it.
        m.addBinding(1, "on", ToggleZoom());
        goldens.push_back(
            {"two actions on one key", m,
             header("Keyboard Mapper") + kHelpers
                 + tables("    fist_on = function() unlock('hold') end",
                          "    fist_on = function() vav.lock()\n            keyPress('space', 'press')\n"
                          "            vav.presentationPointerZoom(not vav.presentationPointerZoomActive()) end")
                 + kDispatch + activation("true") + kLocking});
    }
    {
        ScriptModel m("Slides", "com.virovov.keyboardmapper.Slides", "2.0");
        m.addBinding(5, "on", TimedUnlock());
        // A filter holds a pattern for the application and one for the title. An empty part leaves
        // out its string.match, so the filter with two empty parts comes down to the platform test
        // alone. The filters are joined with "or" in the order they were added.
        m.addApplicationFilter({"^soffice%.bin$", "Impress"});
        m.addApplicationFilter({"", ""});
        m.addApplicationFilter({"^evince$", ""});
        m.addApplicationFilter({"", "^Slides"});
        goldens.push_back(
            {"several filters", m,
             header("Slides", "com.virovov.keyboardmapper.Slides", "2.0") + kHelpers
                 + tables("    doubleTap_on = function() unlock('timed') end", "") + kDispatch
                 + activation(platformTest + " and \n           string.match(app, '^soffice%.bin$') and \n"
                              "           string.match(title, 'Impress')\n"
                              "        or " + platformTest + "\n"
                              "        or " + platformTest + " and \n           string.match(app, '^evince$')\n"
                              "        or " + platformTest + " and \n           string.match(title, '^Slides')")
                 + kLocking});
    }

    for (const Golden& golden : goldens) {
        // Uses EXPECT, so that one differing text does not hide the results of the others.
        EXPECT_EQ(scriptModelToLua(golden.model), golden.text) << golden.what;
    }
}

// Runs a generated text in a bare interpreter whose `vav` answers every call
// with nothing, and reads back a global.
std::string runAndRead(const std::string& text, const char* global)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    // Any name looked up in `vav` yields a function that returns 0. That is enough for the calls a
    // generated text makes while it loads, such as vav.setLockingPolicy, and gives a number where
    // a time is asked for.
    luaL_dostring(L, "vav = setmetatable({}, {__index = function() return function() return 0 end end})");
    std::string value = "<load failed>";
    // Only the main chunk runs; the functions for poses and activation are defined but not called.
    // An error in compiling or in running leaves the value "<load failed>", which equals none of
    // the texts tested.
    if (luaL_loadbuffer(L, text.data(), text.size(), "mapper") == LUA_OK && lua_pcall(L, 0, 0, 0) == LUA_OK) {
        lua_getglobal(L, global);
        size_t length = 0;
        const char* bytes = lua_tolstring(L, -1, &length);
        // Copied together with its length, because the bytes belong to the Lua state and are gone
        // after lua_close, and a string may contain zero bytes. A global that is neither a string
        // nor a number gives a null pointer here.
        value = bytes ? std::string(bytes, length) : "<not a string>";
    }
    lua_close(L);
    return value;
}

TEST(LuaSerializer, UserTextBecomesLiteralsThatHoldItByteForByte)
{
    // Each text tries another way to break a quoted literal: a quote, line breaks, a backslash
    // followed by code, the end of a long bracket with control bytes, and bytes above ASCII. The
    // last 7 is a literal of its own, since C++ would otherwise read it as part of the hex escape
    // before it.
    const std::string hostile[] = {
        "Bob's keys",
        "two\nlines\r\n",
        "back\\slash' .. os.exit() .. '",
        "]] -- \x01\x7f digits after escape: \x02" "7",
        "\xc3\xa9t\xc3\xa9",
    };
    for (const std::string& text : hostile) {
        ScriptModel m(text, text, text);
        m.addBinding(1, "on", TimedUnlock());
        // The filter text ends up inside the activation function. That function is not called, but
        // it has to compile, or the whole chunk would fail to load.
        m.addApplicationFilter({text, text});
        const std::string lua = scriptModelToLua(m);
        EXPECT_EQ(runAndRead(lua, "scriptTitle"), text);
        EXPECT_EQ(runAndRead(lua, "scriptId"), text);
        EXPECT_EQ(runAndRead(lua, "minVezUrezoraVersion"), text);
    }
    // Characters with a meaning in Lua patterns stay as they are, so that filters still work as
    // patterns.
    EXPECT_EQ(escapeLuaStringContent("plain text %.-+^$"), "plain text %.-+^$");
    // Control bytes are written with three decimal digits. Lua reads at most three, so byte 127
    // followed by "1" becomes \1271 and is read back as those two characters, and a line feed
    // becomes \010.
    EXPECT_EQ(escapeLuaStringContent("a'b\\c\nd\x7f" "1"), "a\\'b\\\\c\\010d\\1271");
}

} // namespace
