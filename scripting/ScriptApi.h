#pragma once

#include <string>

struct ConnectorScript;

// What every connector's state gets before its text runs: the safe libraries
// and the global `platform`.
void registerScriptApi(ConnectorScript& script);

// The MIDI output port the application was started with. Stored for the
// process; no script function uses it on this platform.
void setMidiOutputPortName(const std::string& name);
std::string midiOutputPortName();
