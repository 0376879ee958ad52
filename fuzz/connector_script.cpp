// A connector file loaded through the sandboxed script host as the program
// loads one, with tight script limits so that a looping or greedy script
// ends quickly, then driven through the entry points the control schemes
// use, with an armband bound. The script API reaches the tests' recording
// collaborators: an armband over a fake device, a recording mouse, overlay and
// pointers, and a recording injection backend as the process's, so a fuzz run
// on a desktop never types or clicks.
//
// Asserts besides "no crash": a load either gives a script and no error line
// or no script and exactly one error line; every callback that fails adds
// exactly one error line and one that succeeds adds none; no entry, unloading
// included, spends more processor time in user mode than its time budget and
// a margin (the budget is wall time, so a script that keeps to it never spends
// more, while a fuzz run on a busy machine may wait long for the processor or
// the kernel; the margin is wide, as the sanitizers and the fuzzer's own
// allocation tracing make single steps of the interpreter, its collector
// included, far slower and less even than in the product; the tests and
// bench-script-host hold the product build to its budget and 100 ms); no
// entry writes
// more console lines than the output cap lets through.
#include "scripting/ConnectorScript.h"
#include "scripting/ScriptLimits.h"
#include "scripting/ScriptOutputLimiter.h"
#include "fuzz/support/Checks.h"
#include "tests/scripting/SchemeDoubles.h"

#include <chrono>
#include <cstdint>
#include <sys/resource.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;

// This thread's processor time in user mode.
std::chrono::microseconds threadTime()
{
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return std::chrono::seconds(usage.ru_utime.tv_sec) + std::chrono::microseconds(usage.ru_utime.tv_usec);
}

constexpr milliseconds kOverrun(1000);

ScriptLimits fuzzLimits()
{
    ScriptLimits limits;
    limits.loadBudget = milliseconds(100);
    limits.callBudget = milliseconds(50);
    limits.memoryCap = std::size_t(16) * 1024 * 1024;
    return limits;
}

// Made once: the Qt environment, the collaborators and a connected armband.
struct World {
    World()
    {
        scriptingtest::prepareSchemeTests();
        fixture = std::make_unique<scriptingtest::SchemeFixture>();
        vav = fixture->addVav(1, 4);
    }
    std::unique_ptr<scriptingtest::SchemeFixture> fixture;
    QVav* vav = nullptr;
};

World& world()
{
    static World instance;
    return instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    World& w = world();
    scriptingtest::SchemeFixture& f = *w.fixture;
    f.log.clear();
    f.keys.clearEvents();
    const ScriptLimits limits = fuzzLimits();
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> output;
    std::vector<std::string> errors;

    auto withinBudget = [&](const char* what, milliseconds budget, auto&& body) {
        const std::size_t linesBefore = output.size();
        const auto started = threadTime();
        body();
        const auto spent = threadTime() - started;
        if (spent > budget + kOverrun)
            fuzzcheck::fail(std::string(what) + " (" + std::to_string(spent.count() / 1000) + " ms)", text);
        fuzzcheck::require(output.size() - linesBefore <= std::size_t(ScriptOutputLimiter::kLinesPerEntry + 1),
                           "an entry wrote past the console cap", text);
    };

    std::unique_ptr<ConnectorScript> script;
    withinBudget("the load ran past its time budget", limits.loadBudget, [&] {
        script = createConnectorScript(
            text, "fuzz.vav", &f.overlay, &f.mouse, &f.presentationPointer, &f.mousePointer,
            [&](const std::string& line) { output.push_back(line); },
            [&](const std::string& line) { errors.push_back(line); }, limits);
    });
    if (!script) {
        fuzzcheck::require(errors.size() == 1, "a failed load did not give exactly one error line", text);
        return 0;
    }
    fuzzcheck::require(errors.empty(), "a load that succeeded gave an error line", text);

    // An entry through the script's own runCallback: one line per failure.
    auto call = [&](auto&& body) {
        withinBudget("a callback ran past its time budget", limits.callBudget, [&] {
            const std::size_t before = errors.size();
            const bool ok = script->runCallback(body);
            fuzzcheck::require(errors.size() == before + (ok ? 0 : 1),
                               "a callback's failure is not exactly one line", text);
        });
    };
    // An entry point of the control scheme: each catches its script's errors.
    auto event = [&](auto&& body) { withinBudget("an event ran past its time budget", limits.callBudget, body); };

    bool applies = false;
    std::string name;
    call([&] {
        script->state.callScriptFunctionForBool("onForegroundWindowChange", {"soffice.bin", "Slides"}, applies);
    });
    call([&] { script->state.callScriptFunctionForString("activeAppName", {}, name); });
    event([&] { script->setVav(w.vav); });
    event([&] { script->onArmSynced(1, 1); });
    event([&] { script->onOrientation(vav::Quaternion<float>{0.5f, 0.5f, 0.5f, 0.5f}); });
    event([&] { script->setActive(true); });
    event([&] { script->onUnlock(); });
    for (std::uint32_t pose : {1u, 2u, 0u, 3u, 4u, 5u})
        event([&] { script->onPose(pose); });
    event([&] { script->onPeriodic(); });
    event([&] { script->onPeriodic(); });
    event([&] { script->onLock(); });
    event([&] { script->onArmUnsynced(); });
    event([&] { script->setActive(false); });
    std::string id;
    script->state.getGlobalString("scriptId", id);
    withinBudget("unloading ran past its time budget", limits.callBudget, [&] { script.reset(); });
    return 0;
}
