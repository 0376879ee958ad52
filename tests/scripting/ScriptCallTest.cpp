/*
 * Checks the border between C++ and a connector's Lua state: results and arguments, absent
 * callbacks, errors turned into lines, host functions, and finalizers when the state closes. Apart
 * from the guard test, each test loads a short script through ScriptHarness, enters it by function
 * name and compares the results with the lines the harness collected. Direct calls on
 * `script->state` show the raw result, while harness.call() goes the way of an event. The harness
 * is declared before the script, because the script still reports to it while it is being
 * destroyed.
 */
#include "ScriptHarness.h"

#include "scripting/ConnectorScript.h"
#include "scripting/LuaError.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using scriptingtest::ScriptHarness;

namespace {

using Strings = std::vector<std::string>;

TEST(ScriptCall, ResultsAsTextAndAsCondition)
{
    struct Case {
        const char* value;
        std::string text;
        bool condition;
    };
    // The condition follows Lua's truth, where 0 and an empty table are true. Only strings and
    // numbers have a text; nil, booleans and tables give an empty one. The last case makes a bare
    // `return`, so no result at all reads like nil.
    const Case cases[] = {
        {"nil", "", false}, {"false", "", false}, {"true", "", true},  {"'x'", "x", true},
        {"0", "0", true},   {"{}", "", true},     {"2.5", "2.5", true}, {"", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ScriptHarness harness;
        auto script = harness.load(std::string("scriptId = 'r'\nfunction result() return ") + c.value + " end");
        ASSERT_NE(script, nullptr);
        // Both outputs start with a wrong value, so a call that reports success without writing
        // them fails the case.
        std::string text = "stale";
        bool condition = !c.condition;
        EXPECT_TRUE(script->state.callScriptFunctionForString("result", {}, text));
        EXPECT_TRUE(script->state.callScriptFunctionForBool("result", {}, condition));
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(condition, c.condition);
        EXPECT_TRUE(harness.errors.empty());
    }
}

TEST(ScriptCall, ArgumentsArriveInOrder)
{
    ScriptHarness harness;
    // table.concat refuses booleans, hence the tostring; the parentheses around select cut its
    // results down to one value. The joined text also goes into the global `seen`, so that a call
    // without a result can be checked afterwards.
    auto script = harness.load("scriptId = 'a'\n"
                               "function join(...) local t = {} for i = 1, select('#', ...) do\n"
                               "  t[i] = type(...) == 'boolean' and tostring((select(i, ...))) or (select(i, ...)) end\n"
                               "  seen = table.concat(t, ' ') return seen end");
    ASSERT_NE(script, nullptr);
    std::string seen;
    EXPECT_TRUE(script->state.callScriptFunctionForString("join", {"fist", "on"}, seen));
    EXPECT_EQ(seen, "fist on");
    // The vector's element type picks the Lua type: these arrive as booleans, not as text.
    EXPECT_TRUE(script->state.callScriptFunction("join", std::vector<bool>{true, false}));
    EXPECT_TRUE(script->state.getGlobalString("seen", seen));
    EXPECT_EQ(seen, "true false");
}

TEST(ScriptCall, OnlyFunctionsAreCalled)
{
    ScriptHarness harness;
    // Three ways of not being a function: absent, a number, and a table with __call. That __call
    // would raise if it were used, so the empty error list shows that it is not.
    auto script = harness.load("scriptId = 'f'\nnotAFunction = 5\n"
                               "callable = setmetatable({}, {__call = function() error('called') end})");
    ASSERT_NE(script, nullptr);
    // Must survive the refused calls, which may not touch their outputs.
    std::string text = "kept";
    bool condition = true;
    for (const char* name : {"onPeriodic", "notAFunction", "callable"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(script->state.callScriptFunction(name, Strings{}));
        EXPECT_FALSE(script->state.callScriptFunctionForString(name, {}, text));
        EXPECT_FALSE(script->state.callScriptFunctionForBool(name, {}, condition));
    }
    EXPECT_EQ(text, "kept");
    EXPECT_TRUE(condition);
    EXPECT_TRUE(harness.errors.empty());
}

// Each error value gives exactly one line, the effects before the error stay,
// and the script is called again at the next event.
TEST(ScriptCall, CallbackErrorsBecomeOneLineEach)
{
    struct Case {
        const char* raise;
        std::string line;
    };
    // The function stands on the script's third line, hence "cb.vav:3:". Level 0 leaves the
    // position out, and values other than strings and numbers never get one. A __tostring that
    // itself raises falls back to the line naming the value's type.
    const Case cases[] = {
        {"error('plain')", "cb.vav:3: plain"},
        {"error('bare', 0)", "bare"},
        {"error(42)", "cb.vav:3: 42"},
        {"error(2.5, 0)", "2.5"},
        {"error(nil)", "(error object is a nil value)"},
        {"error({code = 1})", "(error object is a table value)"},
        {"error(setmetatable({}, {__tostring = function() error('again') end}))", "(error object is a table value)"},
        {"error(true)", "(error object is a boolean value)"},
        {"local x = nil; x.field = 1", "cb.vav:3: attempt to index local 'x' (a nil value)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raise);
        ScriptHarness harness;
        auto script = harness.load(std::string("scriptId = 'cb'\ncount = 0\n"
                                               "function onPoseEdge() count = count + 1; ") +
                                       c.raise + " end",
                                   "cb.vav");
        ASSERT_NE(script, nullptr);
        EXPECT_FALSE(harness.call(*script, "onPoseEdge"));
        EXPECT_FALSE(harness.call(*script, "onPoseEdge"));
        // One line per call: the first error neither disables the callback nor hides the second
        // one.
        EXPECT_EQ(harness.errors, (Strings{c.line, c.line}));
        std::string count;
        EXPECT_TRUE(script->state.getGlobalString("count", count));
        // The increment comes before the error, so both calls left their effect.
        EXPECT_EQ(count, "2");
    }
}

TEST(ScriptCall, GuardPassesOnlyScriptErrors)
{
    Strings lines;
    const ScriptOutputCallback collect = [&](const std::string& line) { lines.push_back(line); };
    EXPECT_TRUE(runScriptGuarded([] {}, collect));
    EXPECT_FALSE(runScriptGuarded([] { throw LuaError("script said no"); }, collect));
    EXPECT_EQ(lines, Strings{"script said no"});
    // An exception that is not a LuaError passes through to the caller, and the size check below
    // shows that it leaves no line.
    EXPECT_THROW(runScriptGuarded([] { throw std::runtime_error("not a script"); }, collect), std::runtime_error);
    EXPECT_EQ(lines.size(), 1u);
}

TEST(ScriptCall, RegisteredFunctionsAndTheirFailures)
{
    ScriptHarness harness;
    // `host` starts as a string, so registering has to put a table in its place. The functions
    // look `host` up when they run, which is why they may be loaded before anything is registered.
    auto script = harness.load("scriptId = 'h'\nhost = 'not a table'\n"
                               "function useEcho() return host.echo('a', 'b') end\n"
                               "function useThrow() host.fail() end\n"
                               "function useCheck() host.check({}) end\n"
                               "function caught() local ok, e = pcall(host.fail) return tostring(ok) .. ' ' .. e end");
    ASSERT_NE(script, nullptr);
    bool unwound = false;
    struct Unwinds {
        bool& flag;
        // Runs only if the stack is really unwound; a jump past the C++ frame would leave the flag
        // false.
        ~Unwinds() { flag = true; }
    };
    script->state.registerScriptFunction("host", "echo", [](lua_State* L) {
        lua_pushstring(L, (std::string(lua_tostring(L, 1)) + lua_tostring(L, 2)).c_str());
        return 1;
    });
    script->state.registerScriptFunction("host", "fail", [](lua_State*) -> int {
        throw std::runtime_error("the host refused");
    });
    // A Lua error raised inside a host function unwinds its C++ frames.
    script->state.registerScriptFunction("host", "check", [&](lua_State* L) {
        Unwinds guard{unwound};
        // Raises for the table argument, so the return below is not reached.
        luaL_checkstring(L, 1);
        return 0;
    });

    std::string text;
    EXPECT_TRUE(script->state.callScriptFunctionForString("useEcho", {}, text));
    EXPECT_EQ(text, "ab");
    EXPECT_FALSE(harness.call(*script, "useThrow"));
    EXPECT_FALSE(harness.call(*script, "useCheck"));
    EXPECT_TRUE(unwound);
    EXPECT_TRUE(script->state.callScriptFunctionForString("caught", {}, text));
    // The script's own pcall receives the exception's text as the error value, without a position.
    EXPECT_EQ(text, "false the host refused");
    // Two, from useThrow and useCheck; the error that the script caught itself adds no line.
    ASSERT_EQ(harness.errors.size(), 2u);
    EXPECT_EQ(harness.errors[0], "the host refused");
    EXPECT_NE(harness.errors[1].find("bad argument #1 to 'check' (string expected, got table)"), std::string::npos)
        << harness.errors[1];
}

// A strict-mode _G raises on every read of an undefined global; callbacks and
// header globals are read raw, so a script that leaves them out stays quiet.
TEST(ScriptCall, StrictGlobalsGiveNoLineForMissingCallbacks)
{
    ScriptHarness harness;
    // onUnlock is defined before the metatable is set, since __newindex would refuse a new global
    // after that. Level 2 blames the code that reads the global, not the handler.
    auto script = harness.load(
        "scriptId = 'strict'\n"
        "function onUnlock() return nosuch end\n"
        "setmetatable(_G, {__index = function(_, k) error('undefined global ' .. tostring(k), 2) end,\n"
        "                  __newindex = function(_, k) error('assignment to undeclared ' .. tostring(k), 2) end})",
        "strict.vav");
    ASSERT_NE(script, nullptr);
    // Without a title global, the script's name takes its place.
    EXPECT_EQ(script->scriptTitle, "strict.vav");
    for (int tick = 0; tick < 3; ++tick)
        EXPECT_TRUE(harness.call(*script, "onPeriodic"));
    EXPECT_TRUE(harness.errors.empty());
    EXPECT_FALSE(harness.call(*script, "onUnlock"));
    EXPECT_EQ(harness.errors, Strings{"strict.vav:2: undefined global nosuch"});
}

TEST(ScriptCall, CoroutineLivesAcrossEntries)
{
    ScriptHarness harness;
    // The coroutine is kept in a local that `step` captures, so it survives between entries. Each
    // resume runs 100000 loop steps before it yields.
    auto script = harness.load("scriptId = 'co'\n"
                               "local co = coroutine.create(function()\n"
                               "  for i = 1, 3 do local n = 0 for _ = 1, 100000 do n = n + 1 end coroutine.yield(i) end\n"
                               "  return 'done' end)\n"
                               "function step() local _, value = coroutine.resume(co) return value end");
    ASSERT_NE(script, nullptr);
    Strings steps;
    // Three entries get the yielded numbers, and the fourth gets the function's return value.
    for (int i = 0; i < 4; ++i) {
        std::string value;
        EXPECT_TRUE(script->state.callScriptFunctionForString("step", {}, value));
        steps.push_back(value);
    }
    EXPECT_EQ(steps, (Strings{"1", "2", "3", "done"}));
    EXPECT_TRUE(harness.errors.empty());
}

// The state closes while everything a finalizer can reach still lives: a
// finalizer that calls into the host at unload finds its function and the
// script's callbacks (under ASan a use after free would end the test).
TEST(ScriptCall, FinalizerCallsTheHostAtUnload)
{
    ScriptHarness harness;
    auto script = harness.load("scriptId = 'bye'\n"
                               "keep = setmetatable({}, {__gc = function() host.note('unloaded') end})");
    ASSERT_NE(script, nullptr);
    // The lambda runs inside script.reset(), when the unique_ptr is already null, so it needs the
    // plain pointer.
    ConnectorScript* raw = script.get();
    script->state.registerScriptFunction("host", "note", [raw](lua_State* L) {
        // Reads two members of the script while its state closes, so both must be destroyed later
        // than the state.
        raw->outputCallback(std::string(lua_tostring(L, 1)) + " " + raw->scriptId);
        return 0;
    });
    script.reset();
    EXPECT_EQ(harness.output, Strings{"unloaded bye"});
    EXPECT_TRUE(harness.errors.empty());
}

// A finalizer is looked up when its object dies, as Lua does: a __gc set after
// setmetatable still runs, one removed does not.
TEST(ScriptCall, FinalizersFollowTheMetatableAtCollection)
{
    ScriptHarness harness;
    // `late` holds a placeholder when setmetatable runs and gets its function afterwards;
    // `removed` goes the opposite way. `plain` gets its name after setmetatable, which shows that
    // the finalizer receives the object itself. The assert makes sure that the script still sees
    // its own metatable with __gc in it.
    auto script = harness.load("scriptId = 'gc'\nlog = ''\n"
                               "local late = {__gc = true}\nsetmetatable({}, late)\n"
                               "late.__gc = function() log = log .. 'late ' end\n"
                               "local removed = {__gc = function() log = log .. 'removed ' end}\n"
                               "setmetatable({}, removed)\nremoved.__gc = nil\n"
                               "local plain = setmetatable({}, {__gc = function(o) log = log .. o.name .. ' ' end})\n"
                               "plain.name = 'plain'\nplain = nil\n"
                               "local mt = {__gc = function() end}\n"
                               "local t = setmetatable({}, mt)\n"
                               "assert(getmetatable(t) == mt and rawget(mt, '__gc') ~= nil)\n"
                               "collectgarbage()\ncollectgarbage()");
    ASSERT_NE(script, nullptr);
    std::string log;
    EXPECT_TRUE(script->state.getGlobalString("log", log));
    // Searched for piece by piece, because the order of the finalizers is not part of the test.
    EXPECT_NE(log.find("late "), std::string::npos) << log;
    EXPECT_NE(log.find("plain "), std::string::npos) << log;
    EXPECT_EQ(log.find("removed"), std::string::npos) << log;
    EXPECT_TRUE(harness.errors.empty());
}

TEST(ScriptCall, ClosedStateRefusesEntries)
{
    ScriptHarness harness;
    auto script = harness.load("scriptId = 'c'\nfunction onPeriodic() end");
    ASSERT_NE(script, nullptr);
    script->state.close();
    // Closing a second time must do nothing.
    script->state.close();
    EXPECT_FALSE(harness.call(*script, "onPeriodic"));
    // Unlike a missing callback, a call into a closed state is reported, with one line.
    EXPECT_EQ(harness.errors.size(), 1u);
}

} // namespace
