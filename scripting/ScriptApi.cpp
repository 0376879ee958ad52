#include "scripting/ScriptApi.h"

#include "scripting/ConnectorScript.h"
#include "scripting/PlatformName.h"

namespace {

std::string& storedMidiOutputPortName()
{
    static std::string name;
    return name;
}

} // namespace

void registerScriptApi(ConnectorScript& script)
{
    script.state.openSafeLibraries();
    script.state.setGlobalString("platform", kPlatformName);
}

void setMidiOutputPortName(const std::string& name)
{
    storedMidiOutputPortName() = name;
}

std::string midiOutputPortName()
{
    return storedMidiOutputPortName();
}
