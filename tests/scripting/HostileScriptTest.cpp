/*
 * Runs a table of hostile Lua scripts twice, first inside the main chunk, where the load must
 * fail, then from a callback, where each call must fail while the script stays loaded. A row gives
 * the script, a part of its one error line and its time budget. Before either pass the fixture
 * sets traps in the process environment and on standard input. After each script a fresh one has
 * to load and run, which shows whether anything outside the closed state was harmed. The remaining
 * tests cover the default load budget and finalizers that loop or raise.
 */
#include "ScriptHarness.h"

#include "scripting/ConnectorScript.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

using scriptingtest::readFile;
using scriptingtest::ScriptHarness;

namespace {

using Clock = std::chrono::steady_clock;
using Strings = std::vector<std::string>;

const std::string kTimeLimit = "script exceeded its time limit";
const std::string kNoMemory = "not enough memory";
const std::string kFixtures = VAV_HOSTILE_SCRIPTS;

// Short, to keep the suite quick; the rows that must run out of memory first
// get more, as filling the cap is slow in a sanitizer build.
ScriptLimits testLimits(std::chrono::milliseconds budget = std::chrono::milliseconds(1000))
{
    // Both budgets get the same value, because each row runs once as a load and once as a call.
    // The other limits keep their defaults.
    ScriptLimits limits;
    limits.loadBudget = budget;
    limits.callBudget = budget;
    return limits;
}

constexpr std::chrono::milliseconds kShort(1000);
constexpr std::chrono::milliseconds kLong(60000);

// A hang guard, not a timing figure: far above any budget.
constexpr auto kHangMargin = std::chrono::seconds(20);

// A row without a third value gets the short budget.
struct HostileCase {
    const char* file;
    std::string expected; // part of the one error line
    std::chrono::milliseconds budget = kShort;
};

// The rows copy the message strings above while the program starts. Globals of one source file are
// initialized in the order they stand, so those strings must stay above this table.
const HostileCase kCases[] = {
    {"loop", kTimeLimit},
    {"pcall_loop", kTimeLimit},
    {"coroutine_loop", kTimeLimit},
    {"coroutine_resume_loop", kTimeLimit},
    {"gc_loop", kTimeLimit},
    {"table_bomb", kNoMemory, kLong},
    {"concat_bomb", kNoMemory, kLong},
    {"rep_bomb", kNoMemory, kLong},
    {"gc_stopped", kNoMemory, kLong},
    {"recursion", "stack overflow", kLong},
    {"index_recursion", "stack overflow", kLong},
    {"gsub_recursion", "stack overflow", kLong},
    {"pcall_recursion", "stack overflow", kLong},
    {"yield_outside", "attempt to yield from outside a coroutine"},
    {"yield_across_sort", "attempt to yield across a C-call boundary"},
    {"loadlib", "attempt to call field 'loadlib' (a nil value)"},
    {"require_planted", "module 'planted' not found"},
    {"dofile_passwd", "attempt to call global 'dofile' (a nil value)"},
    {"dofile_stdin", "attempt to call global 'dofile' (a nil value)"},
    {"load_dump", "attempt to load a binary chunk (mode is 't')"},
};

// The count is checked first with ASSERT, since reading the first line needs one to be there.
void expectOneLine(const Strings& errors, const std::string& expected)
{
    ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? "" : errors.front());
    EXPECT_NE(errors.front().find(expected), std::string::npos) << errors.front();
}

// Uses a new harness and so a new script, which makes a failure here point to something that
// outlasted the hostile one.
void expectNextScriptLoads()
{
    ScriptHarness harness;
    auto next = harness.load("scriptId = 'next'\nfunction onPeriodic() ran = true end");
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(harness.call(*next, "onPeriodic"));
    EXPECT_TRUE(harness.errors.empty());
}

// What a hostile script could reach outside the state: a module planted on the
// environment's search paths, standard input held open by a writer that never
// writes (a read would block forever).
class HostileScripts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Lua puts the module name in place of "?", so require of 'planted' would find
        // planted/planted.lua. The variables must be set before a harness opens a state, as Lua
        // reads them when it opens the package library.
        const std::string planted = kFixtures + "/planted/?";
        // Index 4 tells the two kinds apart: it is 'P' in "LUA_PATH" and 'C' in "LUA_CPATH", which
        // needs the ending of a C module.
        for (const char* variable : {"LUA_PATH", "LUA_PATH_5_2", "LUA_CPATH", "LUA_CPATH_5_2"})
            setenv(variable, (planted + (variable[4] == 'C' ? ".so" : ".lua")).c_str(), 1);
        // The process keeps the write end open and writes nothing, so a read from standard input
        // waits instead of seeing the end of the file.
        ASSERT_EQ(pipe(stdinPipe_), 0);
        savedStdin_ = dup(STDIN_FILENO);
        ASSERT_GE(dup2(stdinPipe_[0], STDIN_FILENO), 0);
    }
    void TearDown() override
    {
        // Standard input is put back first; only then can the saved copy and both ends of the pipe
        // be closed.
        dup2(savedStdin_, STDIN_FILENO);
        close(savedStdin_);
        close(stdinPipe_[0]);
        close(stdinPipe_[1]);
        for (const char* variable : {"LUA_PATH", "LUA_PATH_5_2", "LUA_CPATH", "LUA_CPATH_5_2"})
            unsetenv(variable);
    }

private:
    int stdinPipe_[2] = {-1, -1};
    int savedStdin_ = -1;
};

// Here each script breaks the load itself, so no script object may come back and the load budget
// is the one that counts.
TEST_F(HostileScripts, InTheMainChunk)
{
    for (const HostileCase& c : kCases) {
        SCOPED_TRACE(c.file);
        // The files only define onPeriodic, and the added line calls it during the load. The line
        // break in front keeps the call apart from a last line that has no end of its own.
        const std::string text = readFile(kFixtures + "/" + c.file + ".lua") + "\nonPeriodic()\n";
        ScriptHarness harness;
        const auto started = Clock::now();
        EXPECT_EQ(harness.load(text, std::string(c.file) + ".lua", testLimits(c.budget)), nullptr);
        EXPECT_LT(Clock::now() - started, c.budget + kHangMargin);
        expectOneLine(harness.errors, c.expected);
        // Lua lists the files it tried when a module is not found, so this folder in the message
        // would mean that the planted search path was used.
        EXPECT_EQ(harness.errors.front().find("planted/"), std::string::npos);
        EXPECT_EQ(harness.errors.front().find("root:"), std::string::npos);
        expectNextScriptLoads();
    }
}

// Here the file must load, and only the call does harm. The script has to survive it, since the
// same object is called again.
TEST_F(HostileScripts, InACallback)
{
    for (const HostileCase& c : kCases) {
        SCOPED_TRACE(c.file);
        ScriptHarness harness;
        auto script = harness.load(readFile(kFixtures + "/" + c.file + ".lua"), std::string(c.file) + ".lua",
                                   testLimits(c.budget));
        ASSERT_NE(script, nullptr);
        // The second call shows that a failed call leaves the script usable and that the budget
        // starts afresh each time.
        for (int call = 0; call < 2; ++call) {
            // Cleared so that the check for one line applies to this call alone.
            harness.errors.clear();
            const auto started = Clock::now();
            EXPECT_FALSE(harness.call(*script, "onPeriodic"));
            EXPECT_LT(Clock::now() - started, c.budget + kHangMargin);
            expectOneLine(harness.errors, c.expected);
            EXPECT_EQ(harness.errors.front().find("planted/"), std::string::npos);
        }
        // Closing the state runs the finalizers that are left and frees what the script had piled
        // up, so it is timed as well.
        const auto started = Clock::now();
        script.reset();
        EXPECT_LT(Clock::now() - started, c.budget + kHangMargin);
        expectNextScriptLoads();
    }
}

// Passes no limits and measures against those of a default ScriptLimits, while the tests above use
// their own. The error must equal the message exactly, with no file name or line in front.
TEST(HostileScriptLimits, TheProductBudgetStopsALoopingLoad)
{
    ScriptHarness harness;
    const auto started = Clock::now();
    EXPECT_EQ(harness.load("scriptId = 'x'\nwhile true do end"), nullptr);
    EXPECT_LT(Clock::now() - started, ScriptLimits().loadBudget + kHangMargin);
    EXPECT_EQ(harness.errors, Strings{kTimeLimit});
}

// Finalizers run with Lua's hooks off; the host still bounds them, also at
// close, where their errors are dropped.
TEST(HostileScriptLimits, LoopingFinalizerAtClose)
{
    ScriptHarness harness;
    // Both objects are held by globals, so neither is collected before the state closes.
    auto script = harness.load("scriptId = 'x'\n"
                               "keep = setmetatable({}, {__gc = function() while true do end end})\n"
                               "also = setmetatable({}, {__gc = function() error('at close') end})",
                               "close.vav", testLimits());
    ASSERT_NE(script, nullptr);
    const auto started = Clock::now();
    script.reset();
    EXPECT_LT(Clock::now() - started, testLimits().callBudget + kHangMargin);
    EXPECT_TRUE(harness.errors.empty());
    expectNextScriptLoads();
}

// No scriptId is set, so the load fails and its state is closed with the looping finalizer still
// pending. That the load returns shows the loop was ended, and the only error must be the one
// about the missing scriptId.
TEST(HostileScriptLimits, LoopingFinalizerOfAFailedLoad)
{
    ScriptHarness harness;
    EXPECT_EQ(harness.load("keep = setmetatable({}, {__gc = function() while true do end end})", "fail.vav",
                           testLimits()),
              nullptr);
    EXPECT_EQ(harness.errors, Strings{"Script does not set scriptId global."});
}

// Garbage whose finalizer raises, collected in a step that the host's own work
// starts: one line, and the host goes on.
TEST(HostileScriptLimits, RaisingFinalizerDuringHostWork)
{
    ScriptHarness harness;
    // With the collector stopped, the 100 objects pile up without being finalized. A pause of 0
    // then lets the next cycle begin without waiting, so that it falls into later work. Level 0 in
    // error() keeps the position out of the message.
    auto script = harness.load("scriptId = 'x'\n"
                               "function makeGarbage()\n"
                               "  collectgarbage('stop')\n"
                               "  for i = 1, 100 do setmetatable({}, {__gc = function() error('from gc', 0) end}) end\n"
                               "  collectgarbage('restart')\n"
                               "  collectgarbage('setpause', 0)\n"
                               "end",
                               "gc.vav", testLimits());
    ASSERT_NE(script, nullptr);
    ASSERT_TRUE(harness.call(*script, "makeGarbage"));
    // Each new name makes Lua allocate a string, which drives the collector on until a finalizer
    // raises. The limit of 1000 rounds ends the loop if none does.
    for (int i = 0; i < 1000 && harness.errors.empty(); ++i) {
        std::string ignored;
        // The lookup runs inside runCallback, so an error raised by a finalizer is reported there
        // instead of leaving the host's code.
        script->runCallback([&] { script->state.getGlobalString("name" + std::to_string(i), ignored); });
    }
    ASSERT_FALSE(harness.errors.empty());
    EXPECT_EQ(harness.errors.front(), "error in __gc metamethod (from gc)");
    expectNextScriptLoads();
}

} // namespace
