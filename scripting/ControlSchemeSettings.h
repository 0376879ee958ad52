#pragma once

#include <QString>

// Each connector's switches in the user's settings, under "ScriptState" and a
// group named by its scriptId, with "%", "/" and backslash percent-encoded so that
// no id names a group around or inside another's. An empty id names no connector (it would be
// "ScriptState" itself, every connector's group at once): reads give the
// defaults, writes and removal do nothing.
bool readScriptUserEnabled(const QString& scriptId, bool defaultEnabled);
bool readScriptDeveloper(const QString& scriptId);
void writeScriptUserEnabled(const QString& scriptId, bool enabled);
void writeScriptDeveloper(const QString& scriptId, bool developer);
// Every key of the connector's group.
void removeControlSchemeSettings(const QString& scriptId);
