// Prints, per model size (bindings with two actions each, two filters):
//  - the JSON text's size and the time to write it, to read it back, and to
//    write the connector text (median of repeated runs);
//  - the time the reader takes to refuse 1 MiB of nested arrays, and of
//    nested arrays inside an ignored member.

#include "bench/BenchHelp.h"
#include "scripting/LuaSerializer.h"
#include "scripting/ScriptModel.h"
#include "scripting/ScriptModelJson.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

template <typename Body>
double medianMicroseconds(int runs, Body&& body)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        body();
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

ScriptModel modelOf(int bindings)
{
    ScriptModel model("Keyboard Mapper", "com.virovov.keyboardmapper", "1.0.1");
    for (int i = 0; i < bindings; ++i) {
        std::vector<std::unique_ptr<scripting::IAction>> actions;
        actions.push_back(std::make_unique<scripting::KeyPress>(1 + i % 26, i % 32, 3));
        actions.push_back(std::make_unique<scripting::MouseClick>(1, 3, 0));
        model.addBinding(static_cast<std::uint32_t>(i % 6), i % 2 ? "on" : "off", actions);
    }
    model.addApplicationFilter({"^soffice%.bin$", "Impress"});
    model.addApplicationFilter({"^evince$", ""});
    return model;
}

} // namespace

int main(int argc, char** argv)
{
    if (vavbench::answeredHelp(argc, argv,
        "usage: bench-mapper\n"
        "  takes no options; --help prints this and exits\n"))
        return 0;
    // The reader reports each refusal on standard error.
    std::ostringstream quiet;
    std::cerr.rdbuf(quiet.rdbuf());

    std::printf("%8s %10s %12s %12s %12s\n", "bindings", "json bytes", "write us", "read us", "lua us");
    for (int size : {1, 10, 100, 1000, 10000}) {
        const ScriptModel model = modelOf(size);
        const std::string json = scriptModelToJson(model);
        const int runs = size >= 10000 ? 5 : 51;
        const double write = medianMicroseconds(runs, [&] { (void)scriptModelToJson(model); });
        const double read = medianMicroseconds(runs, [&] {
            ScriptModel target("", "", "");
            parseScriptModelJson(json, target);
        });
        const double lua = medianMicroseconds(runs, [&] { (void)scriptModelToLua(model); });
        std::printf("%8d %10zu %12.1f %12.1f %12.1f\n", size, json.size(), write, read, lua);
    }

    const std::string deep = "{\"gestureBindings\":" + std::string(1u << 20, '[');
    const std::string deepIgnored = "{\"applicationFilters\":[{\"x\":" + std::string(1u << 20, '[');
    const double refuse = medianMicroseconds(21, [&] {
        ScriptModel target("", "", "");
        parseScriptModelJson(deep, target);
    });
    const double refuseIgnored = medianMicroseconds(21, [&] {
        ScriptModel target("", "", "");
        parseScriptModelJson(deepIgnored, target);
    });
    std::printf("refusing 1 MiB of nesting: %.1f us (in a list), %.1f us (in an ignored member)\n", refuse,
                refuseIgnored);
    return 0;
}
