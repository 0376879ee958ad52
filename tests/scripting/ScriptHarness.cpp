/*
 * Builds connectors whose console and error lines land in the harness's two vectors, calls their
 * functions by name, and reads whole files into strings for the tests.
 */
#include "ScriptHarness.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace scriptingtest {

std::unique_ptr<ConnectorScript> ScriptHarness::load(const std::string& text, const std::string& name,
                                                     const ScriptLimits& limits)
{
    // Both callbacks hold a pointer to this harness, so it must stay where it is and outlive the
    // script returned here.
    return createConnectorScript(
        text, name, nullptr, nullptr, nullptr, nullptr, [this](const std::string& line) { output.push_back(line); },
        [this](const std::string& line) { errors.push_back(line); }, limits);
}

bool ScriptHarness::call(ConnectorScript& script, const std::string& function)
{
    return script.runCallback([&] { script.state.callScriptFunction(function, std::vector<std::string>{}); });
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace scriptingtest
