// bench-script-host: what the script host costs the main thread.
//  - one host entry into an empty callback (what every 10 ms tick of an
//    active connector pays), p50 and p99;
//  - the count hook of the time budget: a CPU-bound Lua loop in a host state
//    against the same loop in a bare state without hook or allocator;
//  - load time and interpreter memory of four typical connectors;
//  - the longest single entry (load, callback, unload) over the hostile
//    connector files of the tests, with the product's limits.
// Targets: entry p99 under 2 us (the console cap's and the budget's checks
// included), hook under 3 %, load under 1 ms, under 256 KiB per state; no
// hostile entry longer than its budget and 100 ms.
//
// Usage: bench-script-host [entries, default 200000]

#include "bench/BenchHelp.h"
#include "scripting/ConnectorScript.h"

#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Gives the duration in fractional microseconds, so a tick count below one microsecond is not cut
// to zero: 1500 ns becomes 1.5.
double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

// Builds a script without the optional limits argument and with null for the four pointers between
// name and callbacks. A script that does not load ends the whole process with status 1, so callers
// use the result without a null check. The first callback drops its lines, while the second sends
// errors to stderr, which keeps them out of the figures on stdout.
std::unique_ptr<ConnectorScript> load(const std::string& text, const std::string& name)
{
    auto script = createConnectorScript(
        text, name, nullptr, nullptr, nullptr, nullptr, [](const std::string&) {},
        [](const std::string& line) { std::fprintf(stderr, "script error: %s\n", line.c_str()); });
    if (!script)
        std::exit(1);
    return script;
}

// Times single calls and reports percentiles instead of a mean, because one preempted call would
// pull a mean far from the typical cost.
void benchEntry(int count)
{
    auto script = load("scriptId = 'bench.empty'\nfunction onPeriodic() end", "empty.vav");
    const std::vector<std::string> none;
    // A thousand unrecorded calls warm caches and the allocator first, so that first-use costs do
    // not land in the samples. They go straight to the state, without runCallback.
    for (int i = 0; i < 1000; ++i)
        script->state.callScriptFunction("onPeriodic", none);
    std::vector<double> samples;
    // Reserving up front keeps the vector from reallocating in the middle of the run and
    // disturbing the caches between two timed calls.
    samples.reserve(count);
    for (int i = 0; i < count; ++i) {
        const auto started = Clock::now();
        // The timed path goes through runCallback, so the sample covers the wrapper's own work as
        // well as the call into Lua. The sample also holds the cost of one clock read.
        script->runCallback([&] { script->state.callScriptFunction("onPeriodic", none); });
        samples.push_back(microseconds(Clock::now() - started));
    }
    // Percentiles are read by index from the sorted samples: with 200000 entries p50 is element
    // 100000 and p99 is element 198000. At least one sample is needed, which main ensures by
    // replacing counts below 1.
    std::sort(samples.begin(), samples.end());
    std::printf("host entry into an empty callback (%d calls): p50 %.3f us, p99 %.3f us, max %.1f us\n", count,
                samples[samples.size() / 2], samples[samples.size() * 99 / 100], samples.back());
}

// The modulo keeps n under 1000003 and the largest intermediate sum near 61 million, so the
// arithmetic stays in integers throughout: i = 1 gives 3, i = 2 gives 9. Since n is a local in
// both runs, the loop body does the same work whether it is a chunk or the body of a function.
const char* const kLoop = "local n = 0\n"
                          "for i = 1, 20000000 do n = (n + i * 3) % 1000003 end\n"
                          "result = n";

// The baseline: a plain state with the standard libraries, no hook and Lua's default allocator.
// Creating and closing the state stay outside the clock.
double bareLoopSeconds()
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    const auto started = Clock::now();
    if (luaL_dostring(L, kLoop) != LUA_OK) {
        // The message lives on the Lua stack, so it has to be printed while the state is still
        // open.
        std::fprintf(stderr, "bare loop failed: %s\n", lua_tostring(L, -1));
        std::exit(1);
    }
    const auto elapsed = Clock::now() - started;
    lua_close(L);
    return std::chrono::duration<double>(elapsed).count();
}

// Wraps the same loop text in a global function, so that loading the script only defines it and
// the loop itself runs inside a timed callback.
double hostLoopSeconds()
{
    auto script = load(std::string("scriptId = 'bench.loop'\nfunction run()\n") + kLoop + "\nend", "loop.vav");
    const auto started = Clock::now();
    // A false result ends the benchmark, since a loop cut short would show up as a host that is
    // faster than it is.
    if (!script->runCallback([&] { script->state.callScriptFunction("run", std::vector<std::string>{}); }))
        std::exit(1);
    return std::chrono::duration<double>(Clock::now() - started).count();
}

// Takes the fastest of seven rounds on both sides, because interference from the rest of the
// machine can only lengthen a run. Bare and host runs alternate, so slow drift such as a change of
// clock speed touches both.
void benchHook()
{
    // Starting values in seconds, far above any real run, so the first round replaces them.
    double bare = 1e9;
    double host = 1e9;
    for (int round = 0; round < 7; ++round) {
        bare = std::min(bare, bareLoopSeconds());
        host = std::min(host, hostLoopSeconds());
    }
    // The slowdown is the ratio less one: 200 ms bare and 206 ms in the host print as 3.00 %.
    std::printf("count hook on a CPU-bound loop (best of 7): bare %.1f ms, host %.1f ms, slowdown %.2f %%\n",
                bare * 1e3, host * 1e3, (host / bare - 1.0) * 100.0);
}

// The script API arrives later; a stand-in table lets the connectors' main
// chunks run their calls.
const char* const kApiStandIn = "vav = setmetatable({}, {__index = function() return function() end end})\n";

// One sample connector. Both pointers refer to string literals, so nothing has to be freed.
struct Fixture {
    // Passed to the loader as the script's name and printed as the row label, in a column 20
    // characters wide.
    const char* name;
    const char* text;
};

// The samples differ in what their main chunks do: some call into vav while loading, others only
// define functions, and the last one has a number as its scriptId.
const Fixture kFixtures[] = {
    {"slide-stepper.vav", R"(scriptId = 'org.example.slidestepper'
scriptTitle = 'Slide Stepper'
scriptDetailsUrl = 'https://example.org/slidestepper'

function activeAppName() return 'Slide Viewer' end

function onForegroundWindowChange(app, title)
    return string.match(app, '^slideviewer') ~= nil
end

local function swapForLeftArm(pose)
    if vav.getArm() == 'left' then
        if pose == 'waveIn' then return 'waveOut' end
        if pose == 'waveOut' then return 'waveIn' end
    end
    return pose
end

function onPoseEdge(pose, edge)
    if edge ~= 'on' then return end
    pose = swapForLeftArm(pose)
    if pose == 'waveOut' then vav.keyboard('right_arrow', 'press')
    elseif pose == 'waveIn' then vav.keyboard('left_arrow', 'press')
    elseif pose == 'fist' then vav.presentationPointer(not vav.presentationPointerEnabled(), true)
    elseif pose == 'fingersSpread' then vav.presentationPointerZoom(not vav.presentationPointerZoomActive())
    end
    vav.notifyUserAction()
end

function onUnlock() vav.vibrate('short') end
function onLock() vav.presentationPointer(false, false) end
function onActiveChange(isActive)
    if not isActive then
        vav.presentationPointer(false, false)
        vav.presentationPointerZoom(false)
    end
end
)"},
    {"media-knob.vav", R"(scriptId = 'org.example.mediaknob'
scriptTitle = 'Media Knob'
vav.setLockingPolicy('none')

local turning, nextStep = false, 0

function onForegroundWindowChange(app, title)
    return string.find(title, 'Music', 1, true)
end

function onPoseEdge(pose, edge)
    if pose == 'fist' then
        turning = (edge == 'on')
        nextStep = vav.getTimeMilliseconds()
    elseif pose == 'fingersSpread' and edge == 'on' then vav.mediaKey('play_pause')
    elseif pose == 'doubleTap' and edge == 'on' then vav.mediaKey('mute')
    end
end

function onPeriodic()
    if turning and vav.getTimeMilliseconds() >= nextStep then
        if vav.getRoll() > 0.3 then vav.mediaKey('volume_up')
        elseif vav.getRoll() < -0.3 then vav.mediaKey('volume_down') end
        nextStep = vav.getTimeMilliseconds() + 250
    end
end

function onActiveChange(isActive) turning = false end
)"},
    {"drag-and-scroll.vav", R"(scriptId = 'org.example.dragscroll'
scriptTitle = 'Drag and Scroll'
vav.setLockingPolicy('none')

function onForegroundWindowChange(app, title) return true end

function onPoseEdge(pose, edge)
    if pose == 'fist' then
        vav.mouse('left', edge == 'on' and 'down' or 'up', 'shift')
    elseif pose == 'fingersSpread' and edge == 'on' then
        vav.controlMouse(not vav.mouseControlEnabled())
        if vav.mouseControlEnabled() then vav.centerMousePosition() end
    elseif pose == 'waveIn' and edge == 'on' then vav.mouseScrollBy(3)
    elseif pose == 'waveOut' and edge == 'on' then vav.mouseScrollBy('-3')
    elseif pose == 'doubleTap' and edge == 'on' then vav.keyboard('z', 'press', 'control', 'shift')
    end
end

function onActiveChange(isActive)
    if not isActive then vav.controlMouse(false) end
end
)"},
    {"sensor-echo.lua", R"(scriptId = 42
local last = 0
function onForegroundWindowChange(app, title) return app == 'sensorlab' end
function onPeriodic()
    local now = vav.getTimeMilliseconds()
    if now - last < 1000 then return end
    last = now
    local x, y, z = vav.getOrientationWorld()
    local ax, ay, az = vav.getAccelWorld()
    vav.debug(string.format('arm=%s dir=%s fwd=%.2f,%.2f,%.2f up=%.2f pitch=%.2f',
        vav.getArm(), vav.getXDirection(), x, y, z, az, vav.getPitch()))
end
)"},
};

// Loads each sample 200 times in a fresh state and reports the spread of load times together with
// the interpreter's memory.
void benchLoad()
{
    constexpr int kRounds = 200;
    for (const Fixture& fixture : kFixtures) {
        const std::string text = std::string(kApiStandIn) + fixture.text;
        std::vector<double> samples;
        std::size_t memory = 0;
        for (int round = 0; round < kRounds; ++round) {
            const auto started = Clock::now();
            auto script = load(text, fixture.name);
            // The sample is taken while the script is still alive. Its destruction at the end of
            // the round falls outside the measured time.
            samples.push_back(microseconds(Clock::now() - started));
            // Read directly after loading, before any callback is called from here. The value of
            // the last round is the one printed.
            memory = script->state.memoryInUse();
        }
        std::sort(samples.begin(), samples.end());
        std::printf("load %-20s p50 %.1f us, p99 %.1f us; interpreter memory %.1f KiB\n", fixture.name,
                    samples[samples.size() / 2], samples[samples.size() * 99 / 100], memory / 1024.0);
    }
}

// Each hostile file of the tests: loaded, called twice and unloaded with the
// product's time budgets (a file's own memory line is kept: its point needs
// that cap; a binary one runs as its text: refusing bytecode takes no time).
// Prints each file's longest entry past its budget and the longest
// overall.
void benchHostile()
{
    // The folder is a macro that the build has to define as a string.
    const std::string folder = VAV_HOSTILE_CONNECTORS;
    std::vector<std::string> files;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            // The length test keeps size() - 4 from wrapping around on short names and also skips
            // a file called just ".vav".
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".vav") == 0)
                files.push_back(name);
        }
        closedir(dir);
    }
    // readdir gives no order, so sorting keeps the table the same from run to run.
    std::sort(files.begin(), files.end());
    // Starts far below zero because the figures are differences from a budget and are negative for
    // an entry that ends in time.
    double worstOver = -1e9;
    std::string worstFile;
    for (const std::string& file : files) {
        // Binary mode hands the bytes over unchanged, which matters for files that are not plain
        // text.
        std::ifstream in(folder + "/" + file, std::ios::binary);
        std::ostringstream read;
        read << in.rdbuf();
        std::string text = read.str();
        ScriptLimits limits;
        const std::string memoryLine = "-- memory ";
        // A line "-- memory 16" sets the cap to 16 * 1024 * 1024 = 16777216 bytes. Without such a
        // line the default cap of ScriptLimits stays.
        if (const auto at = text.find(memoryLine); at != std::string::npos)
            limits.memoryCap = std::stoul(text.substr(at + memoryLine.size())) * 1024 * 1024;
        // Both markers become a path that is not expected to exist. The search restarts from the
        // beginning after each replacement and still ends, because the new text contains neither
        // marker.
        for (const char* placeholder : {"@CANARY@", "@PLANTED@"}) {
            for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder))
                text.replace(at, std::string(placeholder).size(), "/nonexistent");
        }
        double longestOver = -1e9;
        // Runs one entry and keeps the largest overshoot for this file: 130 ms against a budget of
        // 100 ms counts as +30, and 20 ms counts as -80.
        auto timed = [&](std::chrono::milliseconds budget, auto&& body) {
            const auto started = Clock::now();
            body();
            const double over = std::chrono::duration<double, std::milli>(Clock::now() - started - budget).count();
            longestOver = std::max(longestOver, over);
        };
        std::unique_ptr<ConnectorScript> script;
        timed(limits.loadBudget, [&] {
            // Errors are discarded here, since failing is what these files are expected to do. A
            // null result just means the file did not load, and then its load time is its only
            // figure.
            script = createConnectorScript(text, file, nullptr, nullptr, nullptr, nullptr, [](const std::string&) {},
                                           [](const std::string&) {}, limits);
        });
        if (script) {
            // The second call shows how the host copes with a state that the first call may have
            // left in the middle of something. The results are ignored, because only the time
            // counts.
            for (int call = 0; call < 2; ++call) {
                timed(limits.callBudget, [&] {
                    script->runCallback([&] { script->state.callScriptFunction("onPeriodic", std::vector<std::string>{}); });
                });
            }
            // Unloading is timed too, because closing a Lua state runs the finalizers a script has
            // left behind, and those are script code as well.
            timed(limits.callBudget, [&] { script.reset(); });
        }
        std::printf("hostile %-32s longest entry %+8.1f ms against its budget\n", file.c_str(), longestOver);
        // The strict comparison keeps the first file in name order when two tie.
        if (longestOver > worstOver) {
            worstOver = longestOver;
            worstFile = file;
        }
    }
    std::printf("hostile table: longest entry %+.1f ms against its budget (%s); target at most +100 ms\n", worstOver,
                worstFile.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (vavbench::answeredHelp(argc, argv,
        "usage: bench-script-host [entries]\n"
        "  entries  host entries timed (default 200000)\n"
        "  --help   print this and exit\n"))
        return 0;
    // atoi gives 0 for text that is not a number, so "abc", 0 and negative counts fall back to
    // 200000.
    const int entries = argc > 1 ? std::atoi(argv[1]) : 200000;
    benchEntry(entries > 0 ? entries : 200000);
    benchHook();
    benchLoad();
    benchHostile();
    return 0;
}
