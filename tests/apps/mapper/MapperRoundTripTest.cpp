// A model's road to a running connector: model -> JSON -> model -> connector
// text -> the script host -> poses from an armband -> keys, clicks, armband
// commands and the applications it applies to.

#include "tests/scripting/SchemeDoubles.h"

#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QVav.h"
#include "scripting/ConnectorScript.h"
#include "scripting/LuaSerializer.h"
#include "scripting/QControlScheme.h"
#include "scripting/ScriptModel.h"
#include "scripting/ScriptModelJson.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using scriptingtest::SchemeFixture;
using scriptingtest::scriptOf;
using Strings = std::vector<std::string>;
using namespace scripting;

namespace {

// Unscoped, so a name converts to an integer by itself: the same number goes into addBinding when
// a model is built and into poseChanged when a step plays.
enum Pose : std::uint32_t { Rest = 0, Fist = 1, WaveIn = 2, WaveOut = 3, Spread = 4, DoubleTap = 5 };

// What a step acts on: the row's armband and script, and the script's clock
// reading just after it loaded (no earlier than any time it read while
// loading).
struct Scene {
    QVav& vav;
    ConnectorScript& script;
    // Tick times are offsets from this reading, because the absolute time is known only once the
    // row's script has loaded.
    std::uint64_t loadedAt;
};

// One thing that happens to the armband, and what it must lead to.
struct Step {
    // Runs between the clearing of the logs and the comparisons, so what it sets off must be
    // recorded before it returns.
    std::function<void(Scene&)> happen;
    // Compared whole and in order; an empty list means that nothing may be sent.
    Strings armband;  // commands to the armband
    Strings keys;     // injected key events
    Strings others;   // mouse, pointer and overlay calls
};

// Only the signal is emitted. The fake device records an "unlock(0)" but does not answer it, so a
// row must follow it with unlocked() before a bound pose can act.
Step pose(std::uint32_t p, Strings armband = {}, Strings keys = {}, Strings others = {})
{
    return {[p](Scene& scene) { Q_EMIT scene.vav.poseChanged(0, p); }, std::move(armband), std::move(keys),
            std::move(others)};
}

Step unlocked()
{
    return {[](Scene& scene) { Q_EMIT scene.vav.unlocked(0); }, {}, {}, {}};
}

Step locked(Strings others = {})
{
    return {[](Scene& scene) { Q_EMIT scene.vav.locked(0); }, {}, {}, std::move(others)};
}

// The second argument, 1, makes the script swap the waves: in the swap row the same WaveIn types
// key 1 before this step and key 2 after it.
Step leftArm()
{
    return {[](Scene& scene) { Q_EMIT scene.vav.armSynced(0, 1, 0, 0.0f, 0); }, {}, {}, {}};
}

// A periodic tick at `ms` past the time this row's connector was loaded.
Step tick(std::uint64_t ms, Strings armband = {})
{
    return {[ms](Scene& scene) {
                // Worked out when the step runs and captured by value, so the script's clock
                // stands still at this reading until a later tick replaces it.
                const std::uint64_t at = scene.loadedAt + ms;
                scene.script.clock = [at] { return at; };
                // Called directly, so no real time passes. In the watchdog row the tick at 1 sends
                // unlock(1), the one at 400 is too soon to repeat it, and the one at 502, still
                // without an unlocked signal, sends it again.
                scene.script.onPeriodic();
            },
            std::move(armband), {}, {}};
}

struct Row {
    const char* what;
    std::function<void(ScriptModel&)> build;
    std::vector<Step> steps;
    // Executable name and window title, then whether the connector must apply; a row without
    // entries skips this check.
    std::vector<std::pair<std::pair<const char*, const char*>, bool>> appliesTo;
};

ScriptModel mapperModel()
{
    return ScriptModel("Keyboard Mapper", "com.virovov.keyboardmapper", "1.0.1");
}

TEST(MapperRoundTrip, ModelsBehaveAsBuiltAfterJsonAndTheScriptHost)
{
    // The modifiers wrap the key: both go down before key 1 and come up after it, in the order
    // they were pressed.
    const Strings tapA = {"key 81 down", "key 85 down", "key 1 down", "key 1 up", "key 81 up", "key 85 up"};
    const std::vector<Row> rows = {
        {"a key tap with modifiers",
         [](ScriptModel& m) {
             // The last argument picks the halves of the stroke: 3 gives down and up here, while
             // the next row uses 1 for down and 2 for up.
             m.addBinding(DoubleTap, "on", TimedUnlock());
             m.addBinding(Fist, "on", KeyPress(1, 3, 3));
         },
         {pose(Fist), pose(Rest), pose(DoubleTap, {"unlock(0)"}), unlocked(), pose(Fist, {"notifyUserAction(0)"}, tapA)},
         {{{"anything", "at all"}, true}}},
        {"a held key suspends the timed unlock",
         [](ScriptModel& m) {
             m.addBinding(DoubleTap, "on", TimedUnlock());
             // While key 100 is down the lock must not fall back, so the fist first sends
             // unlock(1); letting go sends unlock(0) and the timed unlock resumes.
             m.addBinding(Fist, "on", KeyPress(100, 0, 1));
             m.addBinding(Fist, "off", KeyPress(100, 0, 2));
         },
         {pose(DoubleTap, {"unlock(0)"}), unlocked(), pose(Fist, {"unlock(1)", "notifyUserAction(0)"}, {"key 100 down"}),
          pose(Rest, {"notifyUserAction(0)", "unlock(0)"}, {"key 100 up"})},
         {}},
        {"a click",
         [](ScriptModel& m) {
             m.addBinding(DoubleTap, "on", TimedUnlock());
             // The first WaveIn of this row comes before unlocked() and must lead to nothing.
             m.addBinding(WaveIn, "on", MouseClick(2, 3, 0));
         },
         {pose(WaveIn), unlocked(), pose(Rest), pose(WaveIn, {"notifyUserAction(0)"}, {}, {"mouse.button 2 3 0"})},
         {}},
        {"toggling the lock",
         [](ScriptModel& m) { m.addBinding(Fist, "on", ToggleLockState()); },
         {pose(Fist, {"unlock(1)"}), unlocked(), pose(Rest), pose(Fist, {"lock()"})},
         {}},
        {"unlock with mouse control, which a lock ends",
         [](ScriptModel& m) {
             // The double tap turns mouse control on, the two fists turn it off and on again, and
             // the lock must then turn it off without a pose.
             m.addBinding(DoubleTap, "on", ToggleUnlockAndMouseControl());
             m.addBinding(Fist, "on", ToggleMouseControl());
         },
         {pose(DoubleTap, {"unlock(1)"}, {}, {"mousePointer.active 1"}), unlocked(),
          pose(Fist, {}, {}, {"mousePointer.active 0"}), pose(Rest), pose(Fist, {}, {}, {"mousePointer.active 1"}),
          locked({"mousePointer.active 0"})},
         {}},
        {"unlock with the presentation pointer, and zoom",
         [](ScriptModel& m) {
             m.addBinding(DoubleTap, "on", ToggleUnlockAndPresentationPointer());
             // The model sets no zoom centre or factor; the values expected below come from the
             // fixture and the generated script.
             m.addBinding(Spread, "on", ToggleZoom());
             m.addBinding(Fist, "on", TogglePresentationPointer());
         },
         {pose(DoubleTap, {"unlock(1)"}, {}, {"overlay.pointer 1 1", "presentation.active 1"}), unlocked(),
          pose(Spread, {}, {}, {"overlay.zoomCenter 0.25 0.75", "overlay.zoom 2.5 force"}), pose(Rest),
          pose(Fist, {}, {}, {"overlay.pointer 0 1", "presentation.active 0"}),
          // The lock ends what the unlock started, whatever happened since.
          locked({"overlay.pointer 0 0", "presentation.active 0"})},
         {}},
        {"the left arm swaps the waves",
         [](ScriptModel& m) {
             m.addBinding(DoubleTap, "on", TimedUnlock());
             m.addBinding(WaveIn, "on", KeyPress(1, 0, 3));
             m.addBinding(WaveOut, "on", KeyPress(2, 0, 3));
         },
         {unlocked(), pose(WaveIn, {"notifyUserAction(0)"}, {"key 1 down", "key 1 up"}), leftArm(), pose(Rest),
          pose(WaveIn, {"notifyUserAction(0)"}, {"key 2 down", "key 2 up"})},
         {}},
        {"without an unlocking action the watchdog keeps the armband open",
         [](ScriptModel& m) { m.addBinding(Fist, "on", KeyPress(1, 0, 3)); },
         {tick(1, {"unlock(1)"}), tick(400), tick(502, {"unlock(1)"}), unlocked(), tick(5000)},
         {}},
        {"the watchdog opens the armband again once it locks",
         [](ScriptModel& m) { m.addBinding(WaveIn, "on", MouseClick(1, 3, 0)); },
         {tick(1, {"unlock(1)"}), unlocked(), tick(600), locked(), tick(700, {"unlock(1)"}), tick(900)},
         {}},
        {"filters with pattern characters",
         [](ScriptModel& m) {
             m.addBinding(DoubleTap, "on", TimedUnlock());
             // These are Lua patterns, where % makes the next character literal. Thus "c%+%+filt"
             // takes "c++filt" but not "cfilt", and "soffice%.bin" refuses "sofficeXbin". The
             // title "Impress" has no anchors, so it is found inside a longer title.
             m.addApplicationFilter({"^gnome%-terminal%-server$", ""});
             m.addApplicationFilter({"^c%+%+filt$", ""});
             m.addApplicationFilter({"^soffice%.bin$", "Impress"});
         },
         {},
         {{{"gnome-terminal-server", "x"}, true},
          {{"gnome-terminal", "x"}, false},
          {{"c++filt", ""}, true},
          {{"cfilt", ""}, false},
          {{"soffice.bin", "Deck - LibreOffice Impress"}, true},
          {{"soffice.bin", "Sheet - LibreOffice Calc"}, false},
          {{"sofficeXbin", "Impress"}, false}}},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ScriptModel model = mapperModel();
        row.build(model);

        const std::string json = scriptModelToJson(model);
        // Starts blank, so the name, identifier and version checked later can only have come from
        // the JSON.
        ScriptModel read("", "", "");
        ASSERT_TRUE(parseScriptModelJson(json, read));
        EXPECT_EQ(scriptModelToJson(read), json);
        // The script that runs is made from the model read back; the comparison with the built
        // model's text shows that the JSON step lost nothing the connector uses.
        const std::string lua = scriptModelToLua(read);
        EXPECT_EQ(lua, scriptModelToLua(model));

        SchemeFixture fixture;
        QVav* vav = fixture.addVav(1);
        fixture.orvs->add(vav);
        auto scheme = fixture.scheme(lua, true);
        // Stops the test here, since the steps below need a loaded script; the first console line
        // tells why it failed.
        ASSERT_TRUE(scheme->functioning()) << (fixture.console.lines.empty() ? "" : fixture.console.lines[0]);
        EXPECT_EQ(scheme->identifier(), "com.virovov.keyboardmapper");
        EXPECT_EQ(scheme->name(), "Keyboard Mapper");
        EXPECT_EQ(scheme->supportedApplicationName(), "Keyboard Mapper");
        for (const auto& [appAndTitle, applies] : row.appliesTo)
            EXPECT_EQ(scheme->appliesTo(appAndTitle.first, appAndTitle.second), applies)
                << appAndTitle.first << " / " << appAndTitle.second;

        ConnectorScript& script = scriptOf(*scheme);
        // The clock is read after loading and before activation, which gives the ticks their zero.
        Scene scene{*vav, script, script.clock()};
        scheme->setActive(true);
        int index = 0;
        for (const Step& step : row.steps) {
            SCOPED_TRACE("step " + std::to_string(index++));
            // Drops what activation or the step before recorded, so a step answers for its own
            // effects.
            fixture.devices[0]->calls.clear();
            fixture.keys.clearEvents();
            fixture.log.clear();
            step.happen(scene);
            // Order is checked within each of the three logs, not between them: a row cannot tell
            // whether a key went down before or after an armband command.
            EXPECT_EQ(fixture.devices[0]->calls, step.armband);
            EXPECT_EQ(fixture.keys.events(), step.keys);
            EXPECT_EQ(fixture.log, step.others);
        }
        // The message is evaluated only on failure, so lines[0] is not touched when the console is
        // empty.
        EXPECT_TRUE(fixture.console.lines.empty()) << fixture.console.lines[0];
    }
}

} // namespace
