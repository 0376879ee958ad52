#pragma once

#include <QString>

// The usage events about connectors ("ScriptActive" / "ScriptInactive",
// "ScriptLoaded" / "ScriptUnloaded"); the usage reporter implements it.
class IScriptUsageReporter {
public:
    virtual ~IScriptUsageReporter() = default;
    virtual void reportScriptActiveChanged(const QString& scriptId, bool active) = 0;
    virtual void reportScriptLoadedChanged(const QString& scriptId, bool loaded) = 0;
};
