#include "scripting/ConnectorScript.h"

#include "scripting/LuaError.h"
#include "scripting/ScriptApi.h"

#include <utility>

namespace {

constexpr char kMissingScriptId[] = "Script does not set scriptId global.";

} // namespace

ConnectorScript::ConnectorScript(const std::string& text, const std::string& name, ISystemOverlay* systemOverlay,
                                 ISystemMouse* systemMouse, IPointerController* presentationPointer,
                                 IPointerController* mousePointer, ScriptOutputCallback outputCallback,
                                 ScriptOutputCallback errorCallback, const ScriptLimits& limits)
    : state(limits)
    , outputCallback(std::move(outputCallback))
    , errorCallback(std::move(errorCallback))
    , systemOverlay(systemOverlay)
    , systemMouse(systemMouse)
    , presentationPointer(presentationPointer)
    , mousePointer(mousePointer)
{
    try {
        registerScriptApi(*this);
        state.loadScript(text, name);
        // An empty id is refused too: it would name the settings group of
        // every connector at once.
        if (!state.getGlobalString("scriptId", scriptId) || scriptId.empty())
            throw LuaError(kMissingScriptId);
        if (!state.getGlobalString("scriptTitle", scriptTitle))
            scriptTitle = name;
        if (!state.getGlobalString("scriptDetailsUrl", scriptDetailsUrl))
            scriptDetailsUrl.clear();
    } catch (...) {
        // The members go before `state` does; close it while they live.
        state.close();
        throw;
    }
}

ConnectorScript::~ConnectorScript()
{
    state.close();
}

bool ConnectorScript::runCallback(const std::function<void()>& body)
{
    return runScriptGuarded(body, errorCallback);
}

bool runScriptGuarded(const std::function<void()>& body, const ScriptOutputCallback& errorCallback)
{
    try {
        body();
    } catch (const LuaError& error) {
        if (errorCallback)
            errorCallback(error.message());
        return false;
    }
    return true;
}

std::unique_ptr<ConnectorScript> createConnectorScript(const std::string& text, const std::string& name,
                                                       ISystemOverlay* systemOverlay, ISystemMouse* systemMouse,
                                                       IPointerController* presentationPointer,
                                                       IPointerController* mousePointer,
                                                       ScriptOutputCallback outputCallback,
                                                       ScriptOutputCallback errorCallback, const ScriptLimits& limits)
{
    std::unique_ptr<ConnectorScript> script;
    runScriptGuarded(
        [&] {
            script = std::make_unique<ConnectorScript>(text, name, systemOverlay, systemMouse, presentationPointer,
                                                       mousePointer, outputCallback, errorCallback, limits);
        },
        errorCallback);
    return script;
}
