#pragma once

#include "scripting/ScriptLimits.h"

#include <lua.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A host function that scripts call. It may push results; it must not raise
// Lua errors itself: a C++ exception it throws becomes the script's error.
using ScriptFunction = std::function<int(lua_State*)>;

// One script's interpreter. Every operation is one protected entry into the
// state under a time budget: a script error, a broken limit or a raising
// metamethod or finalizer becomes a LuaError with one line of text, never an
// abort. Main thread only; a state is never shared.
class LuaState {
public:
    explicit LuaState(const ScriptLimits& limits = ScriptLimits());
    ~LuaState();

    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;

    // The base, package, coroutine, table, string, bit32 and math libraries,
    // without what reaches outside the state: no loadlib, no C searchers, no
    // search paths (LUA_PATH and LUA_CPATH are ignored), no dofile or
    // loadfile, and text chunks only.
    void openSafeLibraries();

    void setGlobalString(const std::string& name, const std::string& value);
    // A string or number global (numbers as text); false otherwise. Reads the
    // globals table raw.
    bool getGlobalString(const std::string& name, std::string& out);
    // The same, refusing a text longer than maxLength without copying it.
    enum class GlobalText { Absent, Read, TooLong };
    GlobalText readGlobalString(const std::string& name, std::size_t maxLength, std::string& out);

    // Sets table.function (the table global is made when it is not a table).
    // The state keeps the function until it is closed.
    void registerScriptFunction(const std::string& table, const std::string& function, ScriptFunction f);

    // Parses and runs a text chunk named "@<name>", or after its own text when
    // the name is empty. Binary chunks are refused.
    void loadScript(const std::string& text, const std::string& name);

    // Call the global function `name` (looked up raw) with the arguments.
    // False, without a call, when it is not a function.
    bool callScriptFunction(const std::string& name, const std::vector<std::string>& arguments);
    bool callScriptFunction(const std::string& name, const std::vector<bool>& arguments);
    // The result as text: "" for anything but a string or a number; at most
    // maxLength bytes of it are copied.
    bool callScriptFunctionForString(const std::string& name, const std::vector<std::string>& arguments,
                                     std::string& out, std::size_t maxLength = std::string::npos);
    // The result as a condition: nil and false are false, anything else true.
    bool callScriptFunctionForBool(const std::string& name, const std::vector<std::string>& arguments, bool& out);

    // Pops the error value on top of the stack and throws it as a LuaError.
    [[noreturn]] void throwLuaError();

    // Runs the pending finalizers under a call budget and frees the
    // interpreter; the registered functions go only afterwards, as finalizers
    // may call them. Later operations throw LuaError. Idempotent.
    void close();

    bool isOpen() const { return state_ != nullptr; }
    lua_State* state() const { return state_; }
    // Bytes the interpreter holds now.
    std::size_t memoryInUse() const;

    struct Context;

private:
    using EntryBody = void (*)(lua_State*, void*);

    template <typename Body>
    void enter(std::chrono::milliseconds budget, Body&& body);
    void runEntry(std::chrono::milliseconds budget, EntryBody body, void* data);
    template <typename PushArguments, typename ReadResult>
    bool callGlobal(const std::string& name, int argumentCount, int resultCount, const PushArguments& pushArguments,
                    const ReadResult& readResult);

    // The allocator's and the hook's view of this state; outlives state_.
    std::unique_ptr<Context> context_;
    lua_State* state_ = nullptr;
    std::vector<std::unique_ptr<ScriptFunction>> functions_;
};
