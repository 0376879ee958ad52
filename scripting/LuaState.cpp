#include "scripting/LuaState.h"

#include "scripting/BudgetedLibraries.h"
#include "scripting/LuaError.h"
#include "scripting/ScriptBudget.h"
#include "scripting/ScriptingLog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

using Clock = std::chrono::steady_clock;

struct LuaState::Context {
    ScriptLimits limits;
    std::size_t used = 0;
    // Set while script code runs; the host's own pushes are never refused.
    bool enforceCap = false;
    bool armed = false;
    Clock::time_point deadline;
    // Bytes script code allocated since the clock was last looked at.
    std::size_t allocatedSinceClock = 0;
    // The deadline passed while script code allocated: it gets no more.
    bool outOfTime = false;
};

namespace {

constexpr char kTimeLimitMessage[] = "script exceeded its time limit";
constexpr char kTimeLimitKey[] = "vez.timeLimitMessage";
constexpr char kFinalizersKey[] = "vez.finalizers";
// Instructions between two looks at the clock.
constexpr int kHookInterval = 1000;
// Bytes script code may allocate between two looks at the clock. One
// instruction can copy up to the memory cap (a concatenation, a table grown),
// so the instruction count alone lets a callback run far past its budget;
// what such instructions allocate bounds what they copy.
constexpr std::size_t kAllocationStride = std::size_t(1) << 20;
// The most of an error value's text the host copies out of the state.
constexpr std::size_t kMaxErrorText = 2048;

LuaState::Context& contextOf(lua_State* L)
{
    void* data = nullptr;
    lua_getallocf(L, &data);
    return *static_cast<LuaState::Context*>(data);
}

void* allocate(void* data, void* block, std::size_t oldSize, std::size_t newSize)
{
    auto& context = *static_cast<LuaState::Context*>(data);
    // Without a block, oldSize says what kind of object is made, not a size.
    const std::size_t held = block ? oldSize : 0;
    if (newSize == 0) {
        std::free(block);
        context.used -= held;
        return nullptr;
    }
    if (newSize > held && context.enforceCap) {
        if (context.used - held + newSize > context.limits.memoryCap)
            return nullptr;
        // Past the deadline the allocation fails (a memory error, reported
        // as the time limit) before anything is copied into it; the count
        // hook then ends the entry.
        if (context.armed) {
            context.allocatedSinceClock += newSize - held;
            if (context.allocatedSinceClock >= kAllocationStride) {
                context.allocatedSinceClock = 0;
                if (Clock::now() >= context.deadline)
                    context.outOfTime = true;
            }
            if (context.outOfTime)
                return nullptr;
        }
    }
    void* moved = std::realloc(block, newSize);
    if (!moved)
        return nullptr;
    context.used = context.used - held + newSize;
    return moved;
}

// Past the deadline the hook runs at every instruction of the thread and
// raises each time: a pcall in the script catches one raise, and the next
// instruction after it raises again, so no loop of pcalls outlives the budget.
// The message was interned at start: raising allocates nothing.
void budgetHook(lua_State* L, lua_Debug*)
{
    if (!scriptTimeExpired(L)) {
        if (lua_gethookcount(L) != kHookInterval)
            lua_sethook(L, budgetHook, LUA_MASKCOUNT, kHookInterval);
        return;
    }
    raiseScriptTimeLimit(L);
}

int panic(lua_State* L)
{
    const char* message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "(not a string)";
    qCCritical(vezScripting) << "unprotected error in a connector script, aborting:" << message;
    return 0;
}

// Runs `body` (returning the result count) so that no C++ exception crosses a
// Lua frame: a C++ exception becomes a Lua error with its message. Lua's own
// errors are C++ exceptions too in this build (thrown as a pointer); they pass.
template <typename Body>
int withCppGuard(lua_State* L, Body&& body)
{
    std::string message;
    try {
        return body();
    } catch (void*) {
        throw;
    } catch (const std::exception& error) {
        message = error.what();
    } catch (...) {
        message = "unexpected C++ exception in the script host";
    }
    lua_pushlstring(L, message.data(), message.size());
    return lua_error(L);
}

// Enforces the memory cap for its lifetime; Lua errors unwind through it.
class CapScope {
public:
    explicit CapScope(lua_State* L, bool enforce)
        : context_(contextOf(L))
        , saved_(context_.enforceCap)
    {
        context_.enforceCap = enforce;
    }
    ~CapScope() { context_.enforceCap = saved_; }
    CapScope(const CapScope&) = delete;
    CapScope& operator=(const CapScope&) = delete;

private:
    LuaState::Context& context_;
    bool saved_;
};

int scriptFunctionTrampoline(lua_State* L)
{
    // The count hook sees a host call as one instruction however long it
    // takes (a key typed, a window asked about): the deadline is looked at
    // before each.
    if (scriptTimeExpired(L))
        raiseScriptTimeLimit(L);
    auto* function = static_cast<ScriptFunction*>(lua_touserdata(L, lua_upvalueindex(1)));
    return withCppGuard(L, [&] {
        // Host functions push freely; the cap is for the script's own data.
        CapScope cap(L, false);
        return (*function)(L);
    });
}

// Lua 5.2 runs finalizers with hooks off, so a looping __gc would escape the
// time budget. Objects are therefore never marked for finalization by Lua
// itself: setmetatable hides __gc from the real call and gives the object a
// hidden sentinel instead. When the object dies, the sentinel's finalizer looks
// up the object's __gc as Lua would (its metatable at that moment) and runs it
// in a fresh coroutine, where the budget hook works.
int runFinalizer(lua_State* L)
{
    // Past the deadline no finalizer starts: thousands of short ones would
    // otherwise each still run up to a hook interval (at close, the error is
    // dropped and the object freed).
    if (scriptTimeExpired(L))
        raiseScriptTimeLimit(L);
    lua_pushvalue(L, lua_upvalueindex(1));
    if (!lua_getmetatable(L, -1))
        return 0;
    lua_pushliteral(L, "__gc");
    lua_rawget(L, -2);
    if (!lua_isfunction(L, -1))
        return 0;
    lua_State* thread = lua_newthread(L);
    lua_pushvalue(L, -2);
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_xmove(L, thread, 2);
    const int status = lua_resume(thread, L, 1);
    if (status == LUA_OK || status == LUA_YIELD)
        return 0;
    lua_xmove(thread, L, 1);
    return lua_error(L);
}

void attachSentinel(lua_State* L, int object)
{
    lua_getfield(L, LUA_REGISTRYINDEX, kFinalizersKey);
    lua_pushvalue(L, object);
    lua_rawget(L, -2);
    const bool attached = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (!attached) {
        lua_pushvalue(L, object);
        lua_createtable(L, 0, 0);
        lua_createtable(L, 0, 1);
        lua_pushliteral(L, "__gc");
        lua_pushvalue(L, object);
        lua_pushcclosure(L, runFinalizer, 1);
        lua_rawset(L, -3);
        lua_setmetatable(L, -2);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
}

int setmetatableWithFinalizer(lua_State* L)
{
    // Arguments past the second are ignored, as the standard function does.
    if (lua_gettop(L) > 2)
        lua_settop(L, 2);
    if (lua_gettop(L) != 2 || lua_type(L, 1) != LUA_TTABLE || lua_type(L, 2) != LUA_TTABLE) {
        const int count = lua_gettop(L);
        lua_pushvalue(L, lua_upvalueindex(1));
        lua_insert(L, 1);
        lua_call(L, count, 1);
        return 1;
    }
    lua_pushliteral(L, "__gc");
    lua_rawget(L, 2);
    const bool finalized = !lua_isnil(L, -1);
    if (finalized) {
        lua_pushliteral(L, "__gc");
        lua_pushnil(L);
        lua_rawset(L, 2);
    }
    // Stack: object, metatable, __gc. The real call may refuse (a protected
    // metatable); __gc goes back either way.
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_pushvalue(L, 1);
    lua_pushvalue(L, 2);
    const int status = lua_pcall(L, 2, 1, 0);
    if (finalized) {
        lua_pushliteral(L, "__gc");
        lua_pushvalue(L, 3);
        lua_rawset(L, 2);
    }
    if (status != LUA_OK)
        return lua_error(L);
    if (finalized)
        attachSentinel(L, 1);
    return 1;
}

// An error raised by the budget hook runs the message handler inside the
// hook, where Lua runs no hooks: a looping handler would never end. So the
// script's handler runs through this one, which skips it once the time is up
// (the time-limit message then stands as the error).
int messageHandler(lua_State* L)
{
    if (scriptTimeExpired(L)) {
        lua_settop(L, 1);
        return 1;
    }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

int finishProtectedCall(lua_State* L, bool ok)
{
    if (!lua_checkstack(L, 1)) {
        lua_settop(L, 0);
        lua_pushboolean(L, 0);
        lua_pushliteral(L, "stack overflow");
        return 2;
    }
    lua_pushboolean(L, ok);
    lua_replace(L, 1);
    return lua_gettop(L);
}

int protectedCallContinued(lua_State* L)
{
    return finishProtectedCall(L, lua_getctx(L, nullptr) == LUA_YIELD);
}

// xpcall(f, handler, ...): the standard one (yields pass through it), with
// the handler wrapped.
int budgetedXpcall(lua_State* L)
{
    const int count = lua_gettop(L);
    luaL_argcheck(L, count >= 2, 2, "value expected");
    lua_pushvalue(L, 2);
    lua_pushcclosure(L, messageHandler, 1);
    lua_replace(L, 2);
    // Stack: f, wrapped handler, arguments; swap the first two.
    lua_pushvalue(L, 1);
    lua_copy(L, 2, 1);
    lua_replace(L, 2);
    const int status = lua_pcallk(L, count - 2, LUA_MULTRET, 1, 0, protectedCallContinued);
    return finishProtectedCall(L, status == LUA_OK);
}

void removeField(lua_State* L, int table, const char* name)
{
    lua_pushnil(L);
    lua_setfield(L, table, name);
}

void openSafeLibrariesIn(lua_State* L)
{
    // Read by the package library when it sets its paths.
    lua_pushboolean(L, 1);
    lua_setfield(L, LUA_REGISTRYINDEX, "LUA_NOENV");

    const luaL_Reg libraries[] = {
        {"_G", luaopen_base},           {LUA_LOADLIBNAME, luaopen_package}, {LUA_COLIBNAME, luaopen_coroutine},
        {LUA_TABLIBNAME, luaopen_table}, {LUA_STRLIBNAME, luaopen_string},   {LUA_BITLIBNAME, luaopen_bit32},
        {LUA_MATHLIBNAME, luaopen_math},
    };
    for (const luaL_Reg& library : libraries) {
        luaL_requiref(L, library.name, library.func, 1);
        lua_pop(L, 1);
    }

    lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
    const int globals = lua_gettop(L);
    removeField(L, globals, "dofile");
    removeField(L, globals, "loadfile");
    // loadstring is the same function as load: both become the text-only one.
    lua_getfield(L, globals, "load");
    lua_pushcclosure(L, budgetedLoad, 1);
    lua_pushvalue(L, -1);
    lua_setfield(L, globals, "load");
    lua_setfield(L, globals, "loadstring");
    lua_pushcfunction(L, budgetedXpcall);
    lua_setfield(L, globals, "xpcall");
    lua_getfield(L, globals, "setmetatable");
    lua_pushcclosure(L, setmetatableWithFinalizer, 1);
    lua_setfield(L, globals, "setmetatable");

    // require keeps the loaded libraries and package.preload; nothing on disk.
    lua_getfield(L, globals, LUA_LOADLIBNAME);
    const int package = lua_gettop(L);
    removeField(L, package, "loadlib");
    lua_pushliteral(L, "");
    lua_setfield(L, package, "path");
    lua_pushliteral(L, "");
    lua_setfield(L, package, "cpath");
    removeField(L, package, "searchpath");
    // 1 preload, 2 Lua files, 3 C, 4 all-in-one. Only the first stays: a
    // script can set package.path, but no searcher that reads it is left.
    // (package.loaders is the same table.)
    lua_getfield(L, package, "searchers");
    const int searchers = lua_gettop(L);
    for (int i = 4; i >= 2; --i) {
        lua_pushnil(L);
        lua_rawseti(L, searchers, i);
    }

    lua_getfield(L, globals, LUA_STRLIBNAME);
    replaceStringFunctions(L, lua_gettop(L));
    guardLibraryFunctions(L, lua_gettop(L));
    lua_getfield(L, globals, LUA_TABLIBNAME);
    replaceTableSort(L, lua_gettop(L));
    guardLibraryFunctions(L, lua_gettop(L));
    // The base functions whose one call can cost in proportion to the heap
    // or to a table's size; the rest are cheap, and pcall and the coroutine
    // functions must stay as they are for yields.
    const char* const costly[] = {"collectgarbage", "unpack", "select", "tostring", "tonumber", nullptr};
    guardLibraryFunctions(L, globals, costly);
    lua_settop(L, globals - 1);
}

std::string numberText(lua_Number number)
{
    char text[64];
    std::snprintf(text, sizeof text, LUA_NUMBER_FMT, number);
    return text;
}

// The text of an error value, without metamethods and without allocating in
// the state (this runs outside any protected call).
std::string errorText(lua_State* L, int index)
{
    switch (lua_type(L, index)) {
    case LUA_TSTRING: {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        if (length > kMaxErrorText)
            return std::string(text, kMaxErrorText) + "...";
        return std::string(text, length);
    }
    case LUA_TNUMBER:
        return numberText(lua_tonumber(L, index));
    default:
        return std::string("(error object is a ") + lua_typename(L, lua_type(L, index)) + " value)";
    }
}

struct EntryFrame {
    void (*body)(lua_State*, void*);
    void* data;
};

int entryThunk(lua_State* L)
{
    const auto* frame = static_cast<const EntryFrame*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    return withCppGuard(L, [&] {
        frame->body(L, frame->data);
        return 0;
    });
}

} // namespace

bool scriptTimeExpired(lua_State* L)
{
    const LuaState::Context& context = contextOf(L);
    return context.armed && Clock::now() >= context.deadline;
}

void raiseScriptTimeLimit(lua_State* L)
{
    if (lua_gethookcount(L) != 1)
        lua_sethook(L, budgetHook, LUA_MASKCOUNT, 1);
    lua_getfield(L, LUA_REGISTRYINDEX, kTimeLimitKey);
    lua_error(L);
    std::abort(); // lua_error does not return
}

LuaState::LuaState(const ScriptLimits& limits)
    : context_(std::make_unique<Context>())
{
    context_->limits = limits;
    state_ = lua_newstate(allocate, context_.get());
    if (!state_)
        throw std::bad_alloc();
    lua_atpanic(state_, panic);
    lua_sethook(state_, budgetHook, LUA_MASKCOUNT, kHookInterval);
    // The destructor does not run when this constructor throws.
    struct CloseOnThrow {
        LuaState* owner;
        ~CloseOnThrow()
        {
            if (owner)
                owner->close();
        }
    } closeOnThrow{this};
    enter(limits.callBudget, [](lua_State* L) {
        lua_pushstring(L, kTimeLimitMessage);
        lua_setfield(L, LUA_REGISTRYINDEX, kTimeLimitKey);
        lua_createtable(L, 0, 0);
        lua_createtable(L, 0, 1);
        lua_pushliteral(L, "k");
        lua_setfield(L, -2, "__mode");
        lua_setmetatable(L, -2);
        lua_setfield(L, LUA_REGISTRYINDEX, kFinalizersKey);
    });
    closeOnThrow.owner = nullptr;
}

LuaState::~LuaState()
{
    close();
}

void LuaState::close()
{
    if (!state_)
        return;
    Context& context = *context_;
    context.deadline = Clock::now() + context.limits.callBudget;
    context.armed = true;
    context.enforceCap = true;
    lua_close(state_);
    state_ = nullptr;
    context.armed = false;
    context.enforceCap = false;
    functions_.clear();
}

std::size_t LuaState::memoryInUse() const
{
    return context_->used;
}

void LuaState::runEntry(std::chrono::milliseconds budget, EntryBody body, void* data)
{
    if (!state_)
        throw LuaError("the script's state is closed");
    Context& context = *context_;
    const bool wasArmed = context.armed;
    const Clock::time_point savedDeadline = context.deadline;
    const bool wasOutOfTime = context.outOfTime;
    // A nested entry never extends the deadline of the one around it.
    const Clock::time_point deadline = Clock::now() + budget;
    if (!wasArmed || deadline < context.deadline)
        context.deadline = deadline;
    context.armed = true;
    context.allocatedSinceClock = 0;
    if (lua_gethookcount(state_) != kHookInterval)
        lua_sethook(state_, budgetHook, LUA_MASKCOUNT, kHookInterval);

    const int base = lua_gettop(state_);
    EntryFrame frame{body, data};
    lua_pushcfunction(state_, entryThunk);
    lua_pushlightuserdata(state_, &frame);
    const int status = lua_pcall(state_, 1, 0, 0);

    // A memory error of an allocation refused for time, caught and raised
    // again as the script likes: the entry ran out of time.
    const bool outOfTime = context.outOfTime && !wasOutOfTime;
    context.armed = wasArmed;
    context.deadline = savedDeadline;
    context.outOfTime = wasOutOfTime;
    if (status != LUA_OK && outOfTime) {
        lua_pop(state_, 1);
        lua_getfield(state_, LUA_REGISTRYINDEX, kTimeLimitKey);
    }
    if (status != LUA_OK)
        throwLuaError();
    lua_settop(state_, base);
}

template <typename Body>
void LuaState::enter(std::chrono::milliseconds budget, Body&& body)
{
    using Stored = std::remove_reference_t<Body>;
    runEntry(
        budget, [](lua_State* L, void* data) { (*static_cast<Stored*>(data))(L); },
        const_cast<void*>(static_cast<const void*>(&body)));
}

void LuaState::throwLuaError()
{
    std::string message = errorText(state_, -1);
    lua_pop(state_, 1);
    throw LuaError(std::move(message));
}

void LuaState::openSafeLibraries()
{
    enter(context_->limits.callBudget, [](lua_State* L) { openSafeLibrariesIn(L); });
}

void LuaState::setGlobalString(const std::string& name, const std::string& value)
{
    enter(context_->limits.callBudget, [&](lua_State* L) {
        lua_pushlstring(L, value.data(), value.size());
        lua_setglobal(L, name.c_str());
    });
}

bool LuaState::getGlobalString(const std::string& name, std::string& out)
{
    return readGlobalString(name, std::string::npos, out) == GlobalText::Read;
}

LuaState::GlobalText LuaState::readGlobalString(const std::string& name, std::size_t maxLength, std::string& out)
{
    GlobalText result = GlobalText::Absent;
    enter(context_->limits.callBudget, [&](lua_State* L) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
        lua_pushlstring(L, name.data(), name.size());
        lua_rawget(L, -2);
        if (lua_isstring(L, -1)) {
            std::size_t length = 0;
            const char* text = lua_tolstring(L, -1, &length);
            if (length > maxLength) {
                result = GlobalText::TooLong;
                return;
            }
            out.assign(text, length);
            result = GlobalText::Read;
        }
    });
    return result;
}

void LuaState::registerScriptFunction(const std::string& table, const std::string& function, ScriptFunction f)
{
    // Owned from here on, whatever happens below: once the closure exists a
    // script may hold it.
    functions_.push_back(std::make_unique<ScriptFunction>(std::move(f)));
    ScriptFunction* holder = functions_.back().get();
    enter(context_->limits.callBudget, [&](lua_State* L) {
        lua_getglobal(L, table.c_str());
        if (!lua_istable(L, -1)) {
            lua_pop(L, 1);
            lua_createtable(L, 0, 0);
            lua_setglobal(L, table.c_str());
            lua_getglobal(L, table.c_str());
        }
        lua_pushlstring(L, function.data(), function.size());
        lua_pushlightuserdata(L, holder);
        lua_pushcclosure(L, scriptFunctionTrampoline, 1);
        lua_settable(L, -3);
        lua_pop(L, 1);
    });
}

void LuaState::loadScript(const std::string& text, const std::string& name)
{
    enter(context_->limits.loadBudget, [&](lua_State* L) {
        CapScope cap(L, true);
        // An unnamed chunk is named after its text, as luaL_loadstring does.
        const std::string chunkName = name.empty() ? text : "@" + name;
        if (loadTextChunk(L, text.data(), text.size(), chunkName.c_str()) != LUA_OK)
            lua_error(L);
        lua_call(L, 0, LUA_MULTRET);
    });
}

namespace {

auto pushingStrings(const std::vector<std::string>& arguments)
{
    return [&arguments](lua_State* L) {
        for (const std::string& argument : arguments)
            lua_pushlstring(L, argument.data(), argument.size());
    };
}

} // namespace

template <typename PushArguments, typename ReadResult>
bool LuaState::callGlobal(const std::string& name, int argumentCount, int resultCount,
                          const PushArguments& pushArguments, const ReadResult& readResult)
{
    bool called = false;
    enter(context_->limits.callBudget, [&](lua_State* L) {
        // Raw: a strict-mode _G raises for a callback a script leaves out.
        lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_GLOBALS);
        lua_pushlstring(L, name.data(), name.size());
        lua_rawget(L, -2);
        if (!lua_isfunction(L, -1))
            return;
        luaL_checkstack(L, argumentCount, "too many arguments");
        pushArguments(L);
        {
            CapScope cap(L, true);
            lua_call(L, argumentCount, resultCount);
        }
        readResult(L);
        called = true;
    });
    return called;
}

bool LuaState::callScriptFunction(const std::string& name, const std::vector<std::string>& arguments)
{
    return callGlobal(
        name, int(arguments.size()), 0,
        pushingStrings(arguments),
        [](lua_State*) {});
}

bool LuaState::callScriptFunction(const std::string& name, const std::vector<bool>& arguments)
{
    return callGlobal(
        name, int(arguments.size()), 0,
        [&](lua_State* L) {
            for (bool argument : arguments)
                lua_pushboolean(L, argument);
        },
        [](lua_State*) {});
}

bool LuaState::callScriptFunctionForString(const std::string& name, const std::vector<std::string>& arguments,
                                           std::string& out, std::size_t maxLength)
{
    return callGlobal(
        name, int(arguments.size()), 1,
        pushingStrings(arguments),
        [&](lua_State* L) {
            out.clear();
            if (lua_isstring(L, -1)) {
                std::size_t length = 0;
                const char* text = lua_tolstring(L, -1, &length);
                out.assign(text, std::min(length, maxLength));
            }
            lua_pop(L, 1);
        });
}

bool LuaState::callScriptFunctionForBool(const std::string& name, const std::vector<std::string>& arguments,
                                         bool& out)
{
    return callGlobal(
        name, int(arguments.size()), 1,
        pushingStrings(arguments),
        [&](lua_State* L) {
            out = lua_toboolean(L, -1) != 0;
            lua_pop(L, 1);
        });
}
