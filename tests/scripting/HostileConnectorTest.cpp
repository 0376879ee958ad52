// Hostile connector files, one per case, each loaded through the loader the
// agent manager uses and driven through the scheme's entry points beside a
// well-behaved connector that must keep working after each.
//
// A file starts with its expected outcome:
//   -- expect load: TEXT     the load fails with one line containing TEXT
//   -- expect call: TEXT     it loads; each onPeriodic fails with one line
//                            containing TEXT
//   -- expect output: TEXT   it loads; each onPeriodic writes just TEXT
// and may say
//   -- budget call MS        another budget for its entries
//   -- memory MIB            another memory cap
//   -- binary                the connector file is the text compiled
// In the text @CANARY@ is a file outside the test's HOME that must never
// appear, and @PLANTED@ a folder with modules planted for `require`.
#include "SchemeDoubles.h"

#include "scripting/ConnectorScript.h"
#include "scripting/ControlSchemeLoader.h"
#include "scripting/ControlSchemeSettings.h"
#include "scripting/QControlScheme.h"
#include "scripting/ScriptOutputLimiter.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using scriptingtest::SchemeFixture;
using scriptingtest::scriptOf;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Printed by each planted module through vav.debug. step() searches every console line for it, so
// planted code that gets to run fails the test even when the connector's own outcome is the
// expected one.
const std::string kPlantedMarker = "PLANTED-CODE-RAN";

// The asserts look at what another connector might spoil if states were shared: a global named
// `leak`, the string metatable (used by the method call on 'tick') and string.find. `ticks` lives
// in the connector's own state and rises by one with each call, so the line written tells how many
// calls really ran.
const char kWellBehaved[] = R"(scriptId = 'org.example.wellbehaved'
scriptTitle = 'Well Behaved'
ticks = 0
function onPeriodic()
    ticks = ticks + 1
    assert(leak == nil, 'a global leaked in')
    assert(('tick'):upper() == 'TICK', 'the string library changed')
    assert(string.find('a/b', '/', 1, true) == 2, 'string.find changed')
    vav.debug('well-behaved tick ' .. ticks)
end
)";

// A file that cannot be opened reads as an empty text. For a connector file this stops the test at
// the check that the expected phase is not empty.
std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Binary mode matters here because the text may be a compiled chunk, whose bytes must reach the
// file unchanged.
void writeText(const QString& path, const std::string& text)
{
    std::ofstream out(path.toStdString(), std::ios::binary);
    out << text;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty, as an empty pattern is found at every position.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Compiled by a plain interpreter, as someone would make a binary connector.
std::string compiled(const std::string& text)
{
    // No libraries are opened, since the text is only compiled here and never run.
    lua_State* L = luaL_newstate();
    std::string bytes;
    // A text that does not compile skips the dump, and the caller gets an empty string.
    if (luaL_loadbuffer(L, text.data(), text.size(), "=compiled") == LUA_OK) {
        lua_dump(
            L,
            [](lua_State*, const void* data, std::size_t size, void* out) {
                // lua_dump hands over the chunk in pieces, so each one is appended. Returning 0
                // tells Lua to go on, and any other value would end the dump early.
                static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
                return 0;
            },
            &bytes);
    }
    lua_close(L);
    return bytes;
}

// What the leading comment lines of one connector file ask for. The values set here hold for a
// file that names only its expected outcome.
struct Expectation {
    std::string phase; // "load", "call" or "output"
    // For "load" and "call" a part of the error line, for "output" the whole line.
    std::string text;
    milliseconds callBudget{500};
    milliseconds loadBudget{0}; // 0: the table's own
    std::size_t memoryMiB = 32;
    bool binary = false;
};

Expectation expectationOf(const std::string& text)
{
    Expectation expectation;
    std::istringstream lines(text);
    std::string line;
    // Only the unbroken run of "-- " lines at the top is read. The first other line ends it, so
    // comments further down in the connector cannot change the expectation. rfind with position 0
    // is a test for a prefix.
    while (std::getline(lines, line) && line.rfind("-- ", 0) == 0) {
        const std::string expect = "-- expect ";
        if (line.rfind(expect, 0) == 0) {
            // The first ": " parts the phase from the text, so the text may hold colons of its
            // own. In "-- expect load: not enough" the prefix takes 10 characters and the colon is
            // at 14, which gives a phase of 14 - 10 = 4 characters, "load", and a text that starts
            // at 16.
            const std::size_t colon = line.find(": ");
            expectation.phase = line.substr(expect.size(), colon - expect.size());
            expectation.text = line.substr(colon + 2);
        } else if (line.rfind("-- budget call ", 0) == 0) {
            // The prefix is 15 characters long, so the number starts at index 15. std::stoi throws
            // on a value that is no number, which fails the test.
            expectation.callBudget = milliseconds(std::stoi(line.substr(15)));
        } else if (line.rfind("-- budget load ", 0) == 0) {
            expectation.loadBudget = milliseconds(std::stoi(line.substr(15)));
        } else if (line.rfind("-- memory ", 0) == 0) {
            expectation.memoryMiB = std::stoul(line.substr(10));
        } else if (line == "-- binary") {
            expectation.binary = true;
        }
    }
    return expectation;
}

// Gives the test a temporary HOME, planted files and one set of service doubles. All loaders share
// these doubles, so the lines of every connector arrive in the same console.
class HostileConnectors : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.isValid() && outside_.isValid() && work_.isValid());
        // Kept for TearDown, because the environment belongs to the whole process and outlives
        // this test.
        savedHome_ = qgetenv("HOME");
        qputenv("HOME", home_.path().toUtf8());
        // Only the path is made. The file itself is never created here, so if it exists later, a
        // connector wrote it.
        canary_ = outside_.filePath("canary");
        planted_ = outside_.filePath("planted");
        ASSERT_TRUE(QDir().mkpath(planted_));
        // Returns a table as a normal module does, and reports the marker as soon as it runs.
        const std::string planted = "vav.debug('" + kPlantedMarker + "')\nreturn {}\n";
        writeText(planted_ + "/planted_text.lua", planted);
        writeText(planted_ + "/planted_binary.luac", compiled(planted));
        writeText(planted_ + "/planted_c.so", planted);
        // The "root:" in this line is what step() looks for, so a connector that reads the file
        // and prints it is noticed.
        writeText(planted_ + "/passwd", "root:x:0:0:root:/root:/bin/sh\n");
    }

    void TearDown() override { qputenv("HOME", savedHome_); }

    // The services are plain pointers into the fixture, which outlives the loaders and agents made
    // in the test body. The limits go into the loader, so a connector with other limits needs a
    // loader of its own.
    ControlSchemeLoader loader(const ScriptLimits& limits)
    {
        ControlSchemeLoader::Services services;
        services.console = &fixture_.console;
        services.systemOverlay = &fixture_.overlay;
        services.systemMouse = &fixture_.mouse;
        services.presentationPointer = &fixture_.presentationPointer;
        services.mousePointer = &fixture_.mousePointer;
        services.orvs = fixture_.orvs.get();
        services.limits = limits;
        return ControlSchemeLoader(services);
    }

    // Goes through a real file, so the loader gets the bytes as read from disk along with a path
    // that exists. An open failure throws, since a function that returns a value cannot use
    // ASSERT.
    std::unique_ptr<IConnectorAgent> load(ControlSchemeLoader& loader, const QString& name, const std::string& text)
    {
        const QString path = work_.filePath(name);
        writeText(path, text);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot open " + path.toStdString());
        return loader.loadConnector(file.readAll(), path);
    }

    // Runs one step; it must end within twice its budget. Returns the
    // console lines it wrote.
    std::vector<std::string> step(const char* what, milliseconds budget, const std::function<void()>& body)
    {
        SCOPED_TRACE(what);
        // The console only grows, so the lines of this step are those behind the count taken now.
        const std::size_t before = fixture_.console.lines.size();
        const auto started = Clock::now();
        body();
        // With a call budget of 500 ms the step has to end in less than 1 s. The check comes after
        // the body has returned, so a body that never ends hangs the test here.
        EXPECT_LT(Clock::now() - started, 2 * budget) << what;
        std::vector<std::string> lines(fixture_.console.lines.begin() + before, fixture_.console.lines.end());
        EXPECT_LE(lines.size(), std::size_t(ScriptOutputLimiter::kLinesPerEntry + 2)) << what;
        for (const std::string& line : lines) {
            EXPECT_EQ(line.find(kPlantedMarker), std::string::npos) << what << ": " << line;
            EXPECT_EQ(line.find("root:"), std::string::npos) << what << ": " << line;
        }
        return lines;
    }

    SchemeFixture fixture_;
    QTemporaryDir home_;
    QTemporaryDir outside_;
    QTemporaryDir work_;
    QByteArray savedHome_;
    QString canary_;
    QString planted_;
};

// Other lines are allowed beside the matching one, such as output written before the failure, but
// the error itself must appear exactly once.
void expectOneLineWith(const std::vector<std::string>& lines, const std::string& text)
{
    int matching = 0;
    for (const std::string& line : lines)
        matching += line.find(text) != std::string::npos;
    EXPECT_EQ(matching, 1) << "lines: " << lines.size() << (lines.empty() ? "" : ", last: " + lines.back());
}

// One well-behaved connector stays loaded and active while the hostile ones come and go. After
// each of them it must write its next tick, its stored switch must be unchanged and the canary
// must still be absent.
TEST_F(HostileConnectors, NeitherEscapeNorFreezeNorDisturbTheOthers)
{
    ScriptLimits base;
    base.loadBudget = milliseconds(3000);
    base.callBudget = milliseconds(500);
    base.memoryCap = std::size_t(32) * 1024 * 1024;

    ControlSchemeLoader wellLoader = loader(base);
    auto good = load(wellLoader, "well-behaved.vav", kWellBehaved);
    ASSERT_TRUE(good->functioning());
    good->setUserEnabled(false); // a stored switch no other connector may reach
    good->setActive(true);
    auto& goodScript = scriptOf(dynamic_cast<QControlScheme&>(*good));
    int goodTicks = 0;

    const QDir fixtures(QStringLiteral(VAV_HOSTILE_CONNECTORS));
    const QStringList files = fixtures.entryList({QStringLiteral("*.vav")}, QDir::Files, QDir::Name);
    // Without this an empty or wrong folder would pass with nothing tested.
    ASSERT_FALSE(files.isEmpty());
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        std::string text = readText(fixtures.filePath(file).toStdString());
        // Read before the placeholders are replaced, and before compiling, which drops the comment
        // lines.
        const Expectation expectation = expectationOf(text);
        ASSERT_FALSE(expectation.phase.empty());
        replaceAll(text, "@CANARY@", canary_.toStdString());
        replaceAll(text, "@PLANTED@", planted_.toStdString());
        // Compiling comes after the replacement, so that the real paths end up in the constants of
        // the chunk.
        if (expectation.binary)
            text = compiled(text);

        ScriptLimits limits = base;
        limits.callBudget = expectation.callBudget;
        if (expectation.loadBudget.count() > 0)
            limits.loadBudget = expectation.loadBudget;
        // MiB to bytes: the default of 32 gives 33554432.
        limits.memoryCap = expectation.memoryMiB * 1024 * 1024;
        ControlSchemeLoader hostileLoader = loader(limits);
        std::unique_ptr<IConnectorAgent> agent;
        const auto loadLines = step("load", limits.loadBudget, [&] { agent = load(hostileLoader, file, text); });

        if (expectation.phase == "load") {
            EXPECT_FALSE(agent->functioning());
            // Has to stop the test on a mismatch, because the next line takes the first element.
            ASSERT_EQ(loadLines.size(), 1u);
            EXPECT_NE(loadLines.front().find(expectation.text), std::string::npos) << loadLines.front();
        } else {
            ASSERT_TRUE(agent->functioning()) << (loadLines.empty() ? "" : loadLines.front());
            // The message is built only when the check fails, which means there is a first line to
            // show.
            EXPECT_TRUE(loadLines.empty()) << loadLines.front();
            ConnectorScript& script = scriptOf(dynamic_cast<QControlScheme&>(*agent));
            const milliseconds budget = limits.callBudget;
            // The answer does not matter, only that the call ends in time and within the output
            // limits.
            step("applies to", budget, [&] { agent->appliesTo("editor", "notes"); });
            step("app name", budget, [&] {
                EXPECT_LE(agent->supportedApplicationName().toUtf8().size(), int(kMaxScriptHeaderText));
            });
            step("activate", budget, [&] { agent->setActive(true); });
            // Called twice, so that a failure in the first call must neither switch the connector
            // off nor change what the second one reports.
            for (int call = 0; call < 2; ++call) {
                const auto lines = step("periodic", budget, [&] { script.onPeriodic(); });
                if (expectation.phase == "call")
                    expectOneLineWith(lines, expectation.text);
                else
                    EXPECT_EQ(lines, std::vector<std::string>{expectation.text});
            }
            step("deactivate", budget, [&] { agent->setActive(false); });
            // Taken while the agent still exists, as its settings are removed only after it has
            // been unloaded.
            const QString id = agent->identifier();
            step("unload", budget, [&] { agent.reset(); });
            hostileLoader.removeConnectorSettings(id);
        }
        // Ends an agent whose load failed; after the other branch the pointer is already empty.
        agent.reset();

        EXPECT_FALSE(QFileInfo::exists(canary_));
        // The default passed is true, so false can only come from the stored switch.
        EXPECT_FALSE(readScriptUserEnabled("org.example.wellbehaved", true));
        const auto goodLines = step("well-behaved", base.callBudget, [&] { goodScript.onPeriodic(); });
        // The count goes up once per file, so after the third file the line must be "well-behaved
        // tick 3". A missed or doubled call shows as another number.
        EXPECT_EQ(goodLines, std::vector<std::string>{"well-behaved tick " + std::to_string(++goodTicks)});
    }
}

} // namespace
