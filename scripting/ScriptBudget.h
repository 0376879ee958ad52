#pragma once

#include <lua.hpp>

#include <cstddef>

// The time budget of the entry that is running in a script state, for host
// code that works in loops of its own (pattern matching, sorting, parsing):
// such code runs outside the interpreter's count hook, so it looks at the
// deadline itself.

// True when an entry is running and its deadline has passed.
bool scriptTimeExpired(lua_State* L);

// Raises the time-limit error, and makes every later instruction of the
// thread raise it again, so that a pcall in the script cannot outlive it.
[[noreturn]] void raiseScriptTimeLimit(lua_State* L);

// Counts work and looks at the clock once per stride of it.
class ScriptBudgetMeter {
public:
    explicit ScriptBudgetMeter(lua_State* L)
        : state_(L)
    {
    }

    // `cost` in rough units of one cheap step (a byte compared, a character
    // matched).
    void step(std::size_t cost = 1)
    {
        spent_ += cost;
        if (spent_ >= kStride) {
            spent_ = 0;
            if (scriptTimeExpired(state_))
                raiseScriptTimeLimit(state_);
        }
    }

private:
    static constexpr std::size_t kStride = 1 << 14;
    lua_State* state_;
    std::size_t spent_ = 0;
};
