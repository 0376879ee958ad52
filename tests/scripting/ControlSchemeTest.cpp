// Control schemes as the agent manager meets them: loading files, whether a
// connector applies, activation, the stored switches, and what a scheme lets
// go of when it stops.

#include "tests/scripting/SchemeDoubles.h"

#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QVav.h"
#include "scripting/ConnectorScript.h"
#include "scripting/ControlSchemeFactory.h"
#include "scripting/ControlSchemeLoader.h"
#include "scripting/ControlSchemeSettings.h"
#include "scripting/QControlScheme.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <stdexcept>
#include <string>
#include <vector>

using scriptingtest::SchemeFixture;
using scriptingtest::scriptOf;
using Strings = std::vector<std::string>;

namespace {

// Writes the bytes untouched, with no text-mode translation, and throws on a failed or short
// write, which ends the test as a failure. The file is flushed and closed when it goes out of
// scope, so the returned path can be read at once.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
    return path;
}

// Takes the loader's route from file to agent, where other tests build a scheme straight from text
// with fixture.scheme. The services point into the fixture, so the fixture must outlive the agent.
// The loader itself ends with this function while the agent lives on.
std::unique_ptr<IConnectorAgent> loadWith(SchemeFixture& fixture, const QString& path)
{
    ControlSchemeLoader::Services services;
    services.console = &fixture.console;
    services.systemOverlay = &fixture.overlay;
    services.systemMouse = &fixture.mouse;
    services.presentationPointer = &fixture.presentationPointer;
    services.mousePointer = &fixture.mousePointer;
    services.orvs = fixture.orvs.get();
    ControlSchemeLoader loader(services);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot open " + path.toStdString());
    // The path travels with the bytes because the agent reports it as filePath and takes its
    // fallback name from it.
    return loader.loadConnector(file.readAll(), path);
}

TEST(ControlScheme, FilesLoadAsTheyAreOrGiveAnInertAgentNamedAfterTheFile)
{
    SchemeFixture fixture;
    QTemporaryDir dir;

    // A byte-order mark is dropped; other bytes reach the script unchanged,
    // also when they are not UTF-8.
    const QByteArray text("\xEF\xBB\xBFscriptId = 'org.test.bom'\nscriptTitle = 'Bom'\n"
                          "scriptDetailsUrl = 'https://example.org/bom'\n"
                          "function activeAppName() return 'Viewer' end\n"
                          "vav.debug('raw \xFF\xFE bytes')\n");
    const QString good = writeFile(dir, "bom.vav", text);
    auto agent = loadWith(fixture, good);
    EXPECT_TRUE(agent->functioning());
    EXPECT_EQ(agent->identifier(), "org.test.bom");
    EXPECT_EQ(agent->name(), "Bom");
    EXPECT_EQ(agent->detailsUrl(), "https://example.org/bom");
    EXPECT_EQ(agent->supportedApplicationName(), "Viewer");
    EXPECT_EQ(agent->filePath(), good);
    EXPECT_TRUE(agent->scriptAgent());
    // Nothing is stored for this id, so this is the starting value for a loaded file: enabled.
    EXPECT_TRUE(agent->userEnabled());
    // The comparison is byte for byte: the two bytes that are not valid UTF-8 come back from the
    // script neither replaced nor dropped.
    EXPECT_EQ(fixture.console.lines, Strings{"raw \xFF\xFE bytes"});

    // Without a title the file's name stands in; a number is a fine id.
    auto untitled = loadWith(fixture, writeFile(dir, "sensor-echo.lua", "scriptId = 42"));
    EXPECT_EQ(untitled->identifier(), "42");
    EXPECT_EQ(untitled->name(), "sensor-echo.lua");

    // A syntax error, a missing id and an empty id all end the same way: an agent is still
    // returned, so the caller has something to show, but it refuses every switch.
    for (const QByteArray& broken : {QByteArray("scriptId = 'x' +"), QByteArray("scriptTitle = 'no id'"),
                                     QByteArray("scriptId = ''")}) {
        SCOPED_TRACE(broken.toStdString());
        // The console is shared by all loads in this test, so earlier lines have to go before the
        // count below means anything.
        fixture.console.lines.clear();
        const QString path = writeFile(dir, "broken.vav", broken);
        auto inert = loadWith(fixture, path);
        EXPECT_FALSE(inert->functioning());
        EXPECT_EQ(inert->name(), "broken.vav");
        EXPECT_EQ(inert->filePath(), path);
        EXPECT_EQ(inert->identifier(), "");
        EXPECT_FALSE(inert->appliesTo("anything", "at all"));
        inert->setActive(true);
        EXPECT_FALSE(inert->isActive());
        inert->setDeveloperAgent(true);
        EXPECT_FALSE(inert->developerAgent());
        EXPECT_FALSE(inert->userEnabled());
        // Counted last on purpose: the load reports its error once, and the calls made on the
        // inert agent since then add nothing.
        EXPECT_EQ(fixture.console.lines.size(), 1u);
    }
}

TEST(ControlScheme, ForegroundAnswersDecideWhetherItApplies)
{
    struct Case {
        const char* body; // of onForegroundWindowChange, or null for none
        bool applies;
        std::size_t consoleLines;
    };
    // Lua's truth rule decides: only nil and false refuse, so 0 and 'x' both accept. An error
    // counts as a refusal and is reported in one console line, also when the error value is a
    // table. A script without the function refuses silently.
    const Case cases[] = {
        {"return nil", false, 0},   {"return false", false, 0}, {"return true", true, 0},
        {"return 'x'", true, 0},    {"return 0", true, 0},      {"error('no')", false, 1},
        {"error({code = 1})", false, 1}, {nullptr, false, 0},
        {"return app == 'viewer' and title == 'Deck \xE2\x80\x94 1'", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body ? c.body : "(none)");
        // A new fixture for each case, so the console count belongs to that case alone.
        SchemeFixture fixture;
        std::string text = "scriptId = 'a'\n";
        if (c.body)
            text += std::string("function onForegroundWindowChange(app, title) ") + c.body + " end\n";
        auto scheme = fixture.scheme(text);
        // The script compares the title with the dash's three UTF-8 bytes, so the last case holds
        // only if the QString reaches Lua as UTF-8.
        EXPECT_EQ(scheme->appliesTo("viewer", QString::fromUtf8("Deck \xE2\x80\x94 1")), c.applies);
        EXPECT_EQ(fixture.console.lines.size(), c.consoleLines);
    }

    // The application name shown for the connector.
    const std::pair<const char*, const char*> names[] = {
        {"function activeAppName() return 'Slides' end", "Slides"},
        {"function activeAppName() return {} end", ""},
        {"function activeAppName() error('x') end", ""},
        {"", ""},
    };
    for (const auto& [body, name] : names) {
        SCOPED_TRACE(body);
        SchemeFixture fixture;
        auto scheme = fixture.scheme(std::string("scriptId = 'n'\n") + body);
        // A result that is no text, an error and a missing function all give an empty name.
        EXPECT_EQ(scheme->supportedApplicationName(), QString(name));
    }
}

// Turning on and off is done twice each, to show that repeating the current state has no effect.
// The callback runs before the active flag changes, in both directions.
TEST(ControlScheme, ActivationCallsTheScriptFirstAndDeactivationLocksTheArmband)
{
    SchemeFixture fixture;
    QVav* vav = fixture.addVav();
    fixture.orvs->add(vav);
    auto scheme = fixture.scheme("scriptId = 'org.test.active'\n"
                                 "function onActiveChange(a) vav.debug('change ' .. tostring(a)) end\n"
                                 "function onPeriodic() end\n");
    // What the scheme reported as its state when the script heard of the change.
    Strings seen;
    // The hook runs inside the script's vav.debug call, so it samples isActive() in the middle of
    // the callback, which a check after setActive could not do.
    fixture.console.onLine = [&](const std::string& line) {
        seen.push_back(line + " while " + (scheme->isActive() ? "active" : "inactive"));
    };
    Strings signals;
    QObject::connect(scheme.get(), &IVavControlAgent::activeChanged, [&](const QString& id, bool active) {
        signals.push_back(id.toStdString() + " " + (active ? "on" : "off"));
    });
    auto* timer = scheme->findChild<QTimer*>("periodicTimer");
    ASSERT_NE(timer, nullptr);
    EXPECT_FALSE(timer->isActive());
    // Drops whatever setting up the armband and scheme sent to the device, so the final list holds
    // only what activation and deactivation caused.
    fixture.devices[0]->calls.clear();

    scheme->setActive(true);
    EXPECT_TRUE(scheme->isActive());
    EXPECT_TRUE(timer->isActive());
    // Already active: neither a second callback nor a second signal may follow, as the exact lists
    // below check.
    scheme->setActive(true);
    scheme->setActive(false);
    EXPECT_FALSE(timer->isActive());
    scheme->setActive(false);

    // During onActiveChange(true) the scheme still reads as inactive, and during
    // onActiveChange(false) it still reads as active, so a script can do its last work before the
    // switch-off.
    EXPECT_EQ(seen, (Strings{"change true while inactive", "change false while active"}));
    EXPECT_EQ(signals, (Strings{"org.test.active on", "org.test.active off"}));
    // Four setActive calls leave a single lock on the device: activation sends nothing, and the
    // repeated deactivation does not lock again.
    EXPECT_EQ(fixture.devices[0]->calls, Strings{"lock()"});
}

TEST(ControlScheme, SwitchesAreStoredPerConnector)
{
    SchemeFixture fixture;
    const std::string text = "scriptId = 'org.test.switches'\n";
    {
        // With false passed and nothing stored yet, the scheme starts disabled. The inner scope
        // destroys it afterwards, so the reload below can take its switches only from the
        // settings.
        auto scheme = fixture.scheme(text, false);
        EXPECT_FALSE(scheme->userEnabled());
        EXPECT_FALSE(scheme->developerAgent());
        int changes = 0;
        QObject::connect(scheme.get(), &IVavControlAgent::userEnabledChanged, [&](const QString& id, bool enabled) {
            EXPECT_EQ(id, "org.test.switches");
            EXPECT_TRUE(enabled);
            ++changes;
        });
        scheme->setUserEnabled(false); // the value it has: nothing happens
        EXPECT_TRUE(QSettings().allKeys().isEmpty());
        scheme->setUserEnabled(true);
        scheme->setDeveloperAgent(true);
        // One signal for two setUserEnabled calls: the first repeated the value it had, and the
        // developer switch does not raise this signal.
        EXPECT_EQ(changes, 1);
    }
    // Another connector's switches stay apart.
    writeScriptUserEnabled("org.test.other", false);

    // False is passed again, yet the scheme comes up enabled: a stored switch wins over the value
    // passed in.
    auto reloaded = fixture.scheme(text, false);
    EXPECT_TRUE(reloaded->userEnabled());
    EXPECT_TRUE(reloaded->developerAgent());
    // The key layout is part of what is tested: switches already stored by users are found under
    // these names, so renaming a key would lose them.
    EXPECT_EQ(QSettings().value("ScriptState/org.test.switches/ScriptIsUserEnabled").toBool(), true);
    EXPECT_EQ(QSettings().value("ScriptState/org.test.switches/ScriptIsDeveloperScript").toBool(), true);

    // An empty id names no connector: nothing is written or removed.
    writeScriptUserEnabled("", true);
    writeScriptDeveloper("", true);
    removeControlSchemeSettings("");
    // Two keys for org.test.switches and one for org.test.other. A write under the empty id would
    // make it more, and a removal under it that reached the whole ScriptState group would make it
    // fewer.
    EXPECT_EQ(QSettings().allKeys().size(), 3);
    // With no id there is nothing to look up, so the fallback passed in comes back, whichever it
    // is.
    EXPECT_TRUE(readScriptUserEnabled("", true));
    EXPECT_FALSE(readScriptUserEnabled("", false));

    removeControlSchemeSettings("org.test.switches");
    EXPECT_EQ(QSettings().allKeys(), QStringList{"ScriptState/org.test.other/ScriptIsUserEnabled"});
    QTemporaryDir dir;
    // With its keys removed the connector starts like a new one: enabled, and not a developer
    // agent.
    auto fresh = loadWith(fixture, writeFile(dir, "switches.vav", QByteArray::fromStdString(text)));
    EXPECT_TRUE(fresh->userEnabled());
    EXPECT_FALSE(fresh->developerAgent());
}

TEST(ControlScheme, ArmUnsyncSwitchesPointersAndZoomOffWithoutACallback)
{
    SchemeFixture fixture;
    QVav* vav = fixture.addVav();
    vav->setArmSynced(1, vav::Arm::Left, vav::XDirection::TowardElbow, 0.0f, vav::WarmupState::Warm);
    fixture.orvs->add(vav);
    auto scheme = fixture.scheme("scriptId = 'u'\n"
                                 "function onActiveChange(a) vav.controlMouse(true) vav.presentationPointer(true, true)"
                                 " vav.presentationPointerZoom(true) end\n"
                                 "function onPoseEdge() vav.debug('called') end\n");
    ConnectorScript& script = scriptOf(*scheme);
    // The armband was synced before the scheme was made, so no sync signal could reach it. These
    // values show that the scheme takes over the armband's present state when it is created.
    EXPECT_TRUE(script.armSynced);
    EXPECT_EQ(script.arm, 1u);
    EXPECT_EQ(script.xDirection, 1u);
    // The script's onActiveChange switches on mouse control, the pointer and the zoom, so that the
    // unsync has all three to undo.
    scheme->setActive(true);
    EXPECT_TRUE(scheme->wantsMousePointer());
    fixture.log.clear();

    vav->setArmUnsynced(2);
    // The exact list fixes the order too: mouse pointer first, then the presentation pointer, then
    // the zoom.
    EXPECT_EQ(fixture.log, (Strings{"mousePointer.active 0", "overlay.pointer 0 0", "presentation.active 0",
                                    "overlay.zoom 1 force"}));
    EXPECT_FALSE(scheme->wantsMousePointer());
    EXPECT_FALSE(script.armSynced);
    // onPoseEdge would have printed a line; the empty console shows that the unsync was not passed
    // to the script as a pose.
    EXPECT_TRUE(fixture.console.lines.empty());
}

TEST(ControlScheme, KeysAndButtonsLeftDownAreReleasedWhenTheSchemeStops)
{
    // The "none" policy lets the pose through without an unlock first. The script leaves 'a' with
    // shift and the left button down, while 'b' is a complete press that leaves nothing to
    // release.
    const char* text = "scriptId = 'org.test.held'\nvav.setLockingPolicy('none')\n"
                       "function onForegroundWindowChange() return true end\n"
                       "function onPoseEdge(pose, edge)\n"
                       "  if pose == 'fist' and edge == 'on' then\n"
                       "    vav.keyboard('a', 'down', 'shift') vav.mouse('left', 'down') vav.keyboard('b', 'press')\n"
                       "  end\n"
                       "end\n";
    // Destruction is tried without a deactivation before it, so the scheme has to let go on that
    // path as well; otherwise a key would stay down in the user's session.
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "deactivated");
        SchemeFixture fixture;
        QVav* vav = fixture.addVav();
        fixture.orvs->add(vav);
        auto scheme = fixture.scheme(text);
        scheme->setActive(true);
        Q_EMIT vav->poseChanged(0, 1);
        // Only what stopping sends is of interest, so the events of the pose itself are dropped.
        fixture.keys.clearEvents();
        fixture.log.clear();
        if (destroy)
            scheme.reset();
        else
            scheme->setActive(false);
        // The key goes up before its modifier, the reverse of the order they went down in. The key
        // of 'b' is absent because its press already ended.
        EXPECT_EQ(fixture.keys.events(), (Strings{"key 1 up", "key 81 up"}));
        EXPECT_EQ(fixture.log, Strings{"mouse.button 1 2 0"});
    }

    // What the script released itself is not released again.
    SchemeFixture fixture;
    QVav* vav = fixture.addVav();
    fixture.orvs->add(vav);
    auto scheme = fixture.scheme(std::string(text) + "function onActiveChange(a) if not a then "
                                                     "vav.keyboard('a', 'up', 'shift') vav.mouse('left', 'up') end end");
    scheme->setActive(true);
    Q_EMIT vav->poseChanged(0, 1);
    fixture.keys.clearEvents();
    // The script's own releases run first, from onActiveChange(false). The scheme must then find
    // nothing still held, so each "up" appears once and not twice.
    scheme->setActive(false);
    EXPECT_EQ(fixture.keys.events(), (Strings{"key 1 up", "key 81 up"}));
}

// Under "standard" a locked armband swallows every pose, so the "off" edge
// that would let go of a held key never comes: the lock lets go instead,
// after the script's onLock. Under "none" poses keep flowing and the script
// keeps what it holds.
TEST(ControlScheme, KeysAndButtonsLeftDownAreReleasedWhenTheArmbandLocksUnderStandard)
{
    struct Case {
        const char* policy;
        Strings keysAfterLock;
        Strings othersAfterLock;
    };
    // The down and up of key 2 come from the press in onLock, and they stand first because the
    // script runs before the scheme lets go. Under "standard" the held key, its modifier and the
    // button follow; under "none" nothing does.
    const Case cases[] = {
        {"standard", {"key 2 down", "key 2 up", "key 1 up", "key 81 up"}, {"mouse.button 1 2 0"}},
        {"none", {"key 2 down", "key 2 up"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy);
        SchemeFixture fixture;
        QVav* vav = fixture.addVav();
        fixture.orvs->add(vav);
        auto scheme = fixture.scheme(std::string("scriptId = 'org.test.lockheld'\nvav.setLockingPolicy('") +
                                     c.policy +
                                     "')\n"
                                     "function onPoseEdge(pose, edge)\n"
                                     "  if pose == 'fist' and edge == 'on' then\n"
                                     "    vav.keyboard('a', 'down', 'shift') vav.mouse('left', 'down')\n"
                                     "  end\n"
                                     "end\n"
                                     "function onLock() vav.keyboard('b', 'press') end\n");
        scheme->setActive(true);
        // Needed for the "standard" case: without an unlock the fist would be swallowed and
        // nothing would be held.
        Q_EMIT vav->unlocked(0);
        Q_EMIT vav->poseChanged(0, 1);
        // An ASSERT, since the checks on releases mean nothing unless the keys went down first.
        ASSERT_EQ(fixture.keys.events(), (Strings{"key 81 down", "key 1 down"}));
        fixture.keys.clearEvents();
        fixture.log.clear();

        Q_EMIT vav->locked(0);
        EXPECT_EQ(fixture.keys.events(), c.keysAfterLock);
        EXPECT_EQ(fixture.log, c.othersAfterLock);

        // Deactivation lets go of whatever is still down, and nothing twice.
        fixture.keys.clearEvents();
        fixture.log.clear();
        scheme->setActive(false);
        // An empty list means that the lock released nothing, so the deactivation has to: true for
        // "none", false for "standard".
        const bool stillHeld = c.othersAfterLock.empty();
        EXPECT_EQ(fixture.keys.events(), stillHeld ? (Strings{"key 1 up", "key 81 up"}) : Strings{});
        EXPECT_EQ(fixture.log, stillHeld ? Strings{"mouse.button 1 2 0"} : Strings{});
        // The streamed front() is evaluated only when the check fails, and then the list has at
        // least one line.
        EXPECT_TRUE(fixture.console.lines.empty()) << fixture.console.lines.front();
    }
}

TEST(ControlScheme, ADestroyedArmbandIsNone)
{
    SchemeFixture fixture;
    QVav* vav = fixture.addVav();
    fixture.orvs->add(vav);
    auto scheme = fixture.scheme("scriptId = 'd'\nfunction run() vav.vibrate('short') vav.debug('ran') end");
    ConnectorScript& script = scriptOf(*scheme);
    // Confirms that the script follows this armband first; otherwise the null checks below would
    // pass without proving anything.
    ASSERT_EQ(script.vav.data(), vav);
    Strings signals;
    QObject::connect(scheme.get(), &IVavControlAgent::activeChanged,
                     [&](const QString&, bool active) { signals.push_back(active ? "on" : "off"); });
    fixture.devices[0]->calls.clear();
    // Destroys the armband but keeps its recording device, whose call list is still read at the
    // end.
    fixture.vavs.clear();
    EXPECT_EQ(script.vav.data(), nullptr);
    EXPECT_EQ(scheme->vav(), nullptr);
    // The script uses the armband before it prints. The line "ran" therefore shows that vibrate
    // without an armband is passed over and does not raise an error that would end the function.
    script.runCallback([&] { script.state.callScriptFunction("run", Strings{}); });
    EXPECT_EQ(fixture.console.lines, Strings{"ran"});

    // Deactivation has no armband to lock: it still switches the scheme off
    // and tells the manager, and nothing reaches the armband that is gone.
    scheme->setActive(true);
    scheme->setActive(false);
    EXPECT_FALSE(scheme->isActive());
    EXPECT_EQ(signals, (Strings{"on", "off"}));
    EXPECT_TRUE(fixture.devices[0]->calls.empty()) << fixture.devices[0]->calls.front();
    EXPECT_EQ(fixture.console.lines, Strings{"ran"});
}

// Qt does not support exceptions thrown out of a slot through a signal, so the scheme has to catch
// them itself. Both layers fail here: the script's callback, and then the console that reports it.
TEST(ControlScheme, NoExceptionLeavesASlot)
{
    SchemeFixture fixture;
    QVav* vav = fixture.addVav();
    fixture.orvs->add(vav);
    auto scheme = fixture.scheme("scriptId = 'x'\nvav.setLockingPolicy('none')\n"
                                 "function onPoseEdge() error('script error') end\n"
                                 "function onLock() error('lock error') end\n"
                                 "function onForegroundWindowChange() error('fg error') end\n");
    // Activated before the console is made to throw, so only the three calls below meet the
    // failing console.
    scheme->setActive(true);
    // The console itself fails while reporting the script's errors.
    fixture.console.onLine = [](const std::string&) { throw std::runtime_error("console is gone"); };
    EXPECT_NO_THROW(Q_EMIT vav->poseChanged(0, 1));
    EXPECT_NO_THROW(Q_EMIT vav->locked(0));
    EXPECT_NO_THROW(scheme->appliesTo("a", "b"));
    // One line for each failed callback: pose, lock and foreground. The failure of one report does
    // not stop the scheme from handling the next event.
    EXPECT_EQ(fixture.console.lines.size(), 3u);
    // The pose is recorded even though the callback for it failed, so the scheme's own state stays
    // in step with the armband.
    EXPECT_EQ(scriptOf(*scheme).lastPose, 1u);
}

} // namespace
