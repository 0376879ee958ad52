#pragma once

#include "scripting/ConnectorScript.h"

#include <memory>
#include <string>
#include <vector>

namespace scriptingtest {

// Loads connectors and keeps every console line they produce. The host uses
// no collaborator yet, so none is given.
struct ScriptHarness {
    std::vector<std::string> output;
    std::vector<std::string> errors;

    std::unique_ptr<ConnectorScript> load(const std::string& text, const std::string& name = "test.vav",
                                          const ScriptLimits& limits = ScriptLimits());
    // Calls a callback the way the control schemes do; false when it raised.
    bool call(ConnectorScript& script, const std::string& function);
};

std::string readFile(const std::string& path);

} // namespace scriptingtest
