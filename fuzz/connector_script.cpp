// A connector file loaded through the sandboxed script host as the program
// loads one, with tight script limits so that a looping or greedy script
// ends quickly, then called the way the control schemes call a connector.
//
// Asserts besides "no crash": a load either gives a script and no error line
// or no script and exactly one error line; every callback that fails adds
// exactly one error line and one that succeeds adds none.
#include "scripting/ConnectorScript.h"
#include "scripting/ScriptLimits.h"
#include "fuzz/support/Checks.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace {

ScriptLimits fuzzLimits()
{
    ScriptLimits limits;
    limits.loadBudget = std::chrono::milliseconds(100);
    limits.callBudget = std::chrono::milliseconds(50);
    limits.memoryCap = std::size_t(16) * 1024 * 1024;
    return limits;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> output;
    std::vector<std::string> errors;
    auto script = createConnectorScript(
        text, "fuzz.vav", nullptr, nullptr, nullptr, nullptr,
        [&](const std::string& line) { output.push_back(line); },
        [&](const std::string& line) { errors.push_back(line); }, fuzzLimits());
    if (!script) {
        fuzzcheck::require(errors.size() == 1, "a failed load did not give exactly one error line", text);
        return 0;
    }
    fuzzcheck::require(errors.empty(), "a load that succeeded gave an error line", text);

    auto call = [&](auto&& body) {
        const std::size_t before = errors.size();
        const bool ok = script->runCallback(body);
        fuzzcheck::require(errors.size() == before + (ok ? 0 : 1), "a callback's failure is not exactly one line",
                           text);
    };
    bool applies = false;
    std::string name;
    call([&] { script->state.callScriptFunctionForBool("onForegroundWindowChange", { "soffice.bin", "Slides" },
                                                          applies); });
    call([&] { script->state.callScriptFunctionForString("activeAppName", {}, name); });
    call([&] { script->state.callScriptFunction("onActiveChange", std::vector<bool>{ true }); });
    call([&] { script->state.callScriptFunction("onPoseEdge", std::vector<std::string>{ "fist", "on" }); });
    call([&] { script->state.callScriptFunction("onPeriodic", std::vector<std::string>{}); });
    call([&] { script->state.callScriptFunction("onActiveChange", std::vector<bool>{ false }); });
    std::string id;
    script->state.getGlobalString("scriptId", id);
    return 0;
}
