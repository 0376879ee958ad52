// The string, table and base functions a connector state has in place of
// the standard ones keep to the time budget; otherwise they must answer exactly as
// the standard library does. Each expression runs in a connector state and in
// a plain interpreter, and the two answers (values or error) are compared.
#include "ScriptHarness.h"

#include "scripting/ConnectorScript.h"
#include "scripting/LuaState.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <chrono>
#include <string>

using scriptingtest::ScriptHarness;

namespace {

using Clock = std::chrono::steady_clock;

// Wraps an expression so that its results, or its error, become one text.
std::string program(const std::string& expression)
{
    // The expression runs under pcall, so a raised error becomes a value like any other. The text
    // starts with pcall's flag, then each value as type:text, joined by '|': string.find('hello
    // world', 'o w') gives "true|number:5|number:7". Counting with select('#', ...) keeps nils,
    // trailing ones too, so a missing result differs from a nil one.
    return "scriptId = 'libraries'\n"
           "local function show(ok, ...)\n"
           "  local parts = {tostring(ok)}\n"
           "  for i = 1, select('#', ...) do\n"
           "    local v = select(i, ...)\n"
           "    parts[#parts + 1] = type(v) .. ':' .. tostring(v)\n"
           "  end\n"
           "  return table.concat(parts, '|')\n"
           "end\n"
           "local function collect(iterator)\n"
           "  local all = {}\n"
           "  for a, b, c in iterator do all[#all + 1] = tostring(a) .. ',' .. tostring(b) .. ',' .. tostring(c) end\n"
           "  return table.concat(all, ';')\n"
           "end\n"
           "local function sorted(t, less) table.sort(t, less) return table.concat(t, ',') end\n"
           "result = show(pcall(function() return " +
           expression + " end))\n";
}

// Answers from a bare Lua state with the stock libraries. A failure to parse or run gives a text
// with the same prefix as in connectorAnswer, so the caller can compare the two strings directly.
std::string standardAnswer(const std::string& expression)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    const std::string text = program(expression);
    std::string answer;
    // The '@' makes Lua use the rest as the chunk's name in error positions. It has to be the name
    // connectorAnswer loads under, or messages that carry a position would differ. Whichever call
    // fails leaves its message on top of the stack, where the next line reads it.
    if (luaL_loadbuffer(L, text.data(), text.size(), "@case") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
        answer = std::string("chunk failed: ") + lua_tostring(L, -1);
    } else {
        // The chunk is called for no results and leaves its text in a global, the same place
        // connectorAnswer reads from.
        lua_getglobal(L, "result");
        std::size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        // The explicit length keeps zero bytes: the '%z' case answers with a text that ends in
        // one. The copy has to be made before lua_close, because the characters belong to the
        // state.
        answer.assign(text, length);
    }
    lua_close(L);
    return answer;
}

// A new harness for each expression keeps globals and reported errors of one case out of the next.
// If the chunk does not load, the first reported error becomes the answer, or an empty text when
// none was reported.
std::string connectorAnswer(const std::string& expression)
{
    ScriptHarness harness;
    auto script = harness.load(program(expression), "case");
    if (!script)
        return "chunk failed: " + (harness.errors.empty() ? std::string() : harness.errors.front());
    std::string answer;
    script->state.getGlobalString("result", answer);
    return answer;
}

// Each entry is placed after "return" inside a function, so it may give several values and may use
// the helpers collect and sorted from program(). Backslashes are doubled so that Lua, not C++,
// reads the escape. An entry should not return a table or function itself: its text holds an
// address, which differs between two states.
const char* const kExpressions[] = {
    // find: plain, with patterns, positions and captures
    "string.find('hello world', 'o w')",
    "string.find('hello world', 'o', 6)",
    "string.find('hello', 'l', -2)",
    "string.find('hello', 'l', -100)",
    "string.find('hello', '', 10)",
    "string.find('hello', '', 6)",
    "string.find('a.b', '.', 1, true)",
    "string.find('a+b', '+', 1, true)",
    "string.find('a\\0b', '\\0b')",
    "string.find('a\\0b.', '\\0b.')",
    "string.find('key = value', '(%w+)%s*=%s*(%w+)')",
    "string.find('abc', '()b()')",
    "string.find('aaa', '^a')",
    "string.find('baaa', '^a')",
    // match: classes, sets, quantifiers, anchors, frontiers, balance
    "string.match('  trim me  ', '^%s*(.-)%s*$')",
    "string.match('2026-12-13', '(%d+)-(%d+)-(%d+)')",
    "string.match('x = [[nested [x] ]]', '%b[]')",
    "string.match('THE (quick) fox', '%f[%a]%a+%f[%A]')",
    "string.match('hello', '[^aeiou]+')",
    "string.match('hello', '[a-f]+')",
    "string.match('a-b', '[%-]')",
    "string.match('a]b', '[]]')",
    "string.match('abc', 'x*')",
    "string.match('abc', 'a?b?c?d?')",
    "string.match('aaab', 'a-b')",
    "string.match('aaab', 'a+')",
    "string.match('hello hello', '(h%a+) %1')",
    "string.match('end$', 'd%$')",
    "string.match('a$b', 'a$b')",
    "string.match('%', '%%')",
    "string.match('\\1\\2x', '%c+')",
    "string.match('MiXeD', '%u%l%U')",
    "string.match('f00d', '%x+')",
    "string.match('a,b', '%p')",
    "string.match('a\\0b', '%z')",
    "string.match('abc', '.', 10)",
    "string.match('ab', '()', 3)",
    // malformed patterns and bad captures
    "string.match('x', '%')",
    "string.match('x', '[x')",
    "string.match('x', '(x')",
    "string.match('x', 'x)')",
    "string.match('x', '%1')",
    "string.match('x', '%b')",
    "string.match('x', '%fx')",
    "string.find(string.rep('a', 300), string.rep('(a)', 33))",
    "string.match(string.rep('a', 300), string.rep('a?', 250) .. 'b')",
    // gmatch
    "collect(string.gmatch('one two  three', '%a+'))",
    "collect(string.gmatch('k1=v1, k2=v2', '(%w+)=(%w+)'))",
    "collect(string.gmatch('abc', ''))",
    "collect(string.gmatch('abc', '()'))",
    "collect(string.gmatch('^a^a', '^a'))",
    // gsub: strings, tables, functions, limits and bad replacements
    "string.gsub('hello world', 'o', '0')",
    "string.gsub('hello world', '(%w+)', '<%1>')",
    "string.gsub('hello world', '%w+', '%0 %0', 1)",
    "string.gsub('hello world', 'o', '0', -1)",
    "string.gsub('hello world', 'o', '0', 0)",
    "string.gsub('abc', '', '-')",
    "string.gsub('abc', '^', '>')",
    "string.gsub('hello', 'l', {l = 'L'})",
    "string.gsub('hello', '.', {h = 1, e = false})",
    "string.gsub('hello', '%a', function(c) if c == 'l' then return nil end return c:upper() end)",
    "string.gsub('a b', '(%a)', function(a) return a, 'ignored' end)",
    "string.gsub('abc', 'b', '%2')",
    "string.gsub('abc', 'b', '%')",
    "string.gsub('abc', 'b', '%x')",
    "string.gsub('abc', 'b', '100%%')",
    "string.gsub('abc', 'b', function() return {} end)",
    "string.gsub('abc', 'b', true)",
    "string.gsub('abc', 'b', 1.5)",
    "string.gsub('abc', '(b)()', '[%1%2]')",
    "string.gsub('abc', 'x*', '-', 2)",
    // rep
    "string.rep('ab', 3)",
    "string.rep('ab', 3, ', ')",
    "string.rep('ab', 1, ', ')",
    "string.rep('', 5, '-')",
    "string.rep('ab', 0)",
    "string.rep('ab', -1, 'x')",
    "string.rep('x', 2^62)",
    "#string.rep('ab', 2^32 + 3)",
    "string.rep('x', 'many')",
    // methods through the strings' metatable
    "('x=1'):match('(%a)=(%d)')",
    "('aaa'):gsub('a', 'b', 2)",
    // sort
    "sorted({5, 3, 8, 1, 9, 2})",
    "sorted({5, 3, 8, 1, 9, 2}, function(a, b) return a > b end)",
    "sorted({'pear', 'apple', 'fig'})",
    "sorted({})",
    "sorted({1})",
    "sorted({3, 'x', 1})",
    "sorted({3, 2, 1, 5, 4, 7, 6, 9, 8, 10}, function(a, b) return true end)",
    "sorted({1, 2}, 'not a function')",
    "table.sort(1)",
    // xpcall keeps the standard forms
    "xpcall(function(a, b) return a + b end, print, 1, 2)",
    "xpcall(error, function(m) return 'handled: ' .. tostring(m) end, 'boom')",
    "xpcall(error, function(m) error('again') end, 'boom')",
    "xpcall(function() end)",
    ("(function() local co = coroutine.wrap(function() return xpcall(function() return coroutine.yield(1) + 1 end, "
     "print) end) return co(), co(41) end)()"),
    // load keeps the standard forms
    "load('return 1 + 1')()",
    "load('return x', 'chunk', 't', {x = 7})()",
    "load('syntax error here')",
    "load('return ...', '=named')('a', 'b')",
    "loadstring('return 3')()",
    "load(coroutine.wrap(function() coroutine.yield('return ') coroutine.yield('42') end))()",
};

TEST(BudgetedLibraries, AnswerAsTheStandardLibrary)
{
    for (const char* expression : kExpressions) {
        // Many cases share one assertion, so the trace is what names the failing expression;
        // EXPECT lets the remaining ones still run.
        SCOPED_TRACE(expression);
        EXPECT_EQ(connectorAnswer(expression), standardAnswer(expression));
    }
}

// A long parse is cut between pieces of the text: a load of it ends with the
// time limit, however little script code runs around it.
TEST(BudgetedLibraries, AHugeChunkParsesUnderTheBudget)
{
    ScriptLimits limits;
    // Long enough that a busy machine's scheduling hiccup is small beside it.
    limits.callBudget = std::chrono::milliseconds(250);
    ScriptHarness harness;
    // The text of about 4 MB is built while the chunk loads, so the timed call does little but
    // parse. A hundred rounds keep a fast machine from finishing early: all of them would fit in
    // 250 ms only at 2.5 ms each.
    auto script = harness.load("scriptId = 'parse'\n"
                               "local text = 'local t = {' .. string.rep('1,', 2000000) .. '}'\n"
                               "function onPeriodic() for i = 1, 100 do load(text) end end",
                               "parse.vav", limits);
    ASSERT_NE(script, nullptr);
    // The clock starts after the load, so building the long text does not count.
    const auto started = Clock::now();
    // Plain load hands errors back as nil and a message, and this loop ignores what load returns.
    // The call can fail only if the time limit passes through load and ends the callback itself.
    EXPECT_FALSE(harness.call(*script, "onPeriodic"));
    // The bound is 500 ms: the 250 ms budget plus as much again for noticing the limit and
    // unwinding.
    EXPECT_LT(Clock::now() - started, 2 * limits.callBudget);
    // One message for the whole call, however many loads were begun.
    EXPECT_EQ(harness.errors, std::vector<std::string>{"script exceeded its time limit"});
}

} // namespace
