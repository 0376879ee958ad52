#pragma once

#include <string>

struct ConnectorScript;

// What every connector's state gets before its text runs: the safe libraries,
// the global `platform` and the functions of the table `vav`. The functions
// never raise for bad arguments: they write a line to the script's output
// callback and return nothing.
void registerScriptApi(ConnectorScript& script);

// The MIDI output port the application was started with. Stored for the
// process; no script function uses it on this platform.
void setMidiOutputPortName(const std::string& name);
std::string midiOutputPortName();
