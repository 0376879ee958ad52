/*
 * Pins down what loading a connector promises: which header globals are read, which fallbacks
 * apply, which errors are reported word for word and which libraries a script sees. A table of
 * short scripts is loaded one by one, each in its own harness, and compared with the expected
 * fields and error lines. Separate tests check that compiled bytes are refused, which values a
 * fresh script starts with and how the MIDI port name is stored.
 */
#include "ScriptHarness.h"

#include "scripting/ConnectorScript.h"
#include "scripting/PlatformName.h"
#include "scripting/ScriptApi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using scriptingtest::ScriptHarness;

namespace {

// One script and everything its load must produce. The id, title and url are compared only when a
// script is expected, so failing rows leave them empty.
struct LoadCase {
    const char* what;
    std::string text;
    // Names the chunk in error messages and serves as the title when the script sets none. When it
    // is empty, Lua names the chunk after the first line of its text.
    std::string name;
    bool loaded;
    std::string id;
    std::string title;
    std::string url;
    // The complete list in order and word for word, so an extra line fails the row too.
    std::vector<std::string> errors;
};

const std::string kMissingId = "Script does not set scriptId global.";

std::vector<LoadCase> loadCases()
{
    // Several rows let the script compute its own scriptId, which carries a result out of Lua. The
    // row on outside access collects the names that still exist, so "left:;path=;cpath=" means
    // that none was found and both search paths are empty. In the environment row, x is set to 5
    // in `env` and stays nil as a global, which gives "5nil".
    return {
        {"header globals", "scriptId = 'org.example.a'\nscriptTitle = 'A'\nscriptDetailsUrl = 'https://example.org/a'",
         "a.vav", true, "org.example.a", "A", "https://example.org/a", {}},
        {"title falls back to the name", "scriptId = 'org.example.b'", "b.vav", true, "org.example.b", "b.vav", "", {}},
        {"nil title falls back to the name", "scriptId = 'x'\nscriptTitle = nil", "KeyboardMapper", true, "x",
         "KeyboardMapper", "", {}},
        {"numbers count as strings", "scriptId = 42\nscriptTitle = 1.5", "n.lua", true, "42", "1.5", "", {}},
        {"a table title is no title", "scriptId = 'x'\nscriptTitle = {}\nscriptDetailsUrl = true", "t.vav", true, "x",
         "t.vav", "", {}},
        {"no scriptId", "scriptTitle = 'T'", "none.vav", false, "", "", "", {kMissingId}},
        {"empty scriptId", "scriptId = ''", "empty.vav", false, "", "", "", {kMissingId}},
        {"a table scriptId", "scriptId = {}", "table.vav", false, "", "", "", {kMissingId}},
        {"syntax error names the file", "scriptId = 'x'\nfunction", "broken.vav", false, "", "", "",
         {"broken.vav:2: <name> expected near <eof>"}},
        {"run-time error in the main chunk", "scriptId = 'x'\nerror('stop here')", "run.vav", false, "", "", "",
         {"run.vav:2: stop here"}},
        {"empty name: the chunk is named after its text", "error('boom')", "", false, "", "", "",
         {"[string \"error('boom')\"]:1: boom"}},
        {"empty name: only the first line names it", "scriptId = 'x'\nerror('late')", "", false, "", "", "",
         {"[string \"scriptId = 'x'...\"]:2: late"}},
        {"platform", "scriptId = platform", "p.vav", true, kPlatformName, "p.vav", "", {}},
        {"what reaches outside is gone",
         "local present = {}\n"
         "for _, name in ipairs{'io', 'os', 'debug', 'dofile', 'loadfile'} do\n"
         "  if _G[name] ~= nil then present[#present + 1] = name end\n"
         "end\n"
         "if package.loadlib ~= nil then present[#present + 1] = 'loadlib' end\n"
         "if package.searchers[3] ~= nil or package.searchers[4] ~= nil then present[#present + 1] = 'searchers' end\n"
         "scriptId = 'left:' .. table.concat(present, ',') .. ';path=' .. package.path .. ';cpath=' .. package.cpath",
         "gone.vav", true, "left:;path=;cpath=", "gone.vav", "", {}},
        {"the safe libraries and require of them",
         "local ok = string and table and math and bit32 and coroutine and package\n"
         "  and require('string') == string and require('table') == table and require('math') == math\n"
         "  and require('bit32') == bit32 and require('coroutine') == coroutine and require('_G') == _G\n"
         "  and pcall and xpcall and error and pairs and ipairs and next and select and type and tostring\n"
         "  and tonumber and setmetatable and getmetatable and rawget and rawset and rawequal and rawlen\n"
         "  and collectgarbage and load and string.dump and string.format('%d', 7) == '7'\n"
         "  and bit32.band(6, 3) == 2 and load('return 1 + 1')() == 2\n"
         "scriptId = ok and 'present' or 'missing'",
         "libs.vav", true, "present", "libs.vav", "", {}},
        {"require of a module that is not there",
         "scriptId = 'x'\nrequire('socket')", "req.vav", false, "", "", "",
         {"req.vav:2: module 'socket' not found:\n\tno field package.preload['socket']"}},
        {"load of a binary chunk",
         "local f, message = load(string.dump(function() end))\nscriptId = tostring(f) .. ': ' .. message", "bin.vav",
         true, "nil: attempt to load a binary chunk (mode is 't')", "bin.vav", "", {}},
        {"load of text keeps its environment argument",
         "local env = {}\nload('x = 5', 'chunk', 'bt', env)()\nscriptId = tostring(env.x) .. tostring(x)", "env.vav",
         true, "5nil", "env.vav", "", {}},
    };
}

// Loading must also write nothing to the output, whether it succeeds or fails.
TEST(ConnectorLoad, LoadContract)
{
    for (const LoadCase& c : loadCases()) {
        SCOPED_TRACE(c.what);
        ScriptHarness harness;
        auto script = harness.load(c.text, c.name);
        EXPECT_EQ(script != nullptr, c.loaded);
        EXPECT_EQ(harness.errors, c.errors);
        EXPECT_TRUE(harness.output.empty());
        // A failed load returns no object, so there are no fields to compare.
        if (!script)
            continue;
        EXPECT_EQ(script->scriptId, c.id);
        EXPECT_EQ(script->scriptTitle, c.title);
        EXPECT_EQ(script->scriptDetailsUrl, c.url);
    }
}

TEST(ConnectorLoad, ABinaryFileIsRefused)
{
    // The bytes of a compiled chunk, as a ".vav" file might hold them.
    ScriptHarness maker;
    // A script makes the bytes with string.dump, so they have the format of the very Lua the
    // harness runs. The inner function would set scriptId, so if the bytes were accepted, the load
    // could succeed.
    auto dumper = maker.load("scriptId = 'dumper'\ncompiled = string.dump(function() scriptId = 'bytecode' end)");
    ASSERT_NE(dumper, nullptr);
    std::string bytes;
    ASSERT_TRUE(dumper->state.getGlobalString("compiled", bytes));
    // Checks the signature that starts every compiled Lua chunk. Without it the refusal below
    // might be a plain syntax error in some other text.
    ASSERT_EQ(bytes.substr(0, 4), "\x1bLua");

    ScriptHarness harness;
    EXPECT_EQ(harness.load(bytes, "compiled.vav"), nullptr);
    // The message carries no file name although one is given, unlike the syntax errors in the
    // table above.
    EXPECT_EQ(harness.errors, std::vector<std::string>{"attempt to load a binary chunk (mode is 't')"});
}

// These are the values before any event has reached the script. Code that reads them early depends
// on them, so a changed default should be a deliberate step.
TEST(ConnectorLoad, FreshScriptHasItsInitialFields)
{
    ScriptHarness harness;
    auto script = harness.load("scriptId = 'x'");
    ASSERT_NE(script, nullptr);
    EXPECT_FALSE(script->active);
    EXPECT_EQ(script->vav, nullptr);
    EXPECT_EQ(script->unlockPose, 65535u);
    EXPECT_EQ(script->lastPose, 65535u);
    // With w at 1 and the other parts at 0 this is the identity quaternion, meaning no rotation.
    EXPECT_EQ(script->orientation.w, 1.0f);
    EXPECT_EQ(script->orientation.x + script->orientation.y + script->orientation.z, 0.0f);
    EXPECT_EQ(script->accelerometer.x + script->accelerometer.y + script->accelerometer.z, 0.0f);
    EXPECT_EQ(script->gyroscope.x + script->gyroscope.y + script->gyroscope.z, 0.0f);
    EXPECT_FALSE(script->armSynced);
    EXPECT_EQ(script->arm, 0u);
    EXPECT_EQ(script->xDirection, 0u);
    EXPECT_EQ(script->lockingPolicy, 1u);
    EXPECT_FALSE(script->unlocked);
    EXPECT_FALSE(script->mouseControlEnabled);
}

// The name is set through free functions and belongs to no script, so it would last beyond this
// test. Setting it back to empty also shows that an empty name replaces an earlier one.
TEST(ConnectorLoad, MidiOutputPortNameIsStored)
{
    setMidiOutputPortName("Synth Port 1");
    EXPECT_EQ(midiOutputPortName(), "Synth Port 1");
    setMidiOutputPortName("");
    EXPECT_EQ(midiOutputPortName(), "");
}

} // namespace
