// The README's road, as a new user takes it: the program started as
// scripts/run starts it once built (scripts/start: the simulated dongle in
// demo mode, its standard input the terminal's), on a fresh HOME.
#include "tests/shell/e2e/ProgramHarness.h"
#include "tests/shell/support/WindowTest.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace std::chrono_literals;
using e2e::ProgramRun;

namespace {

QStringList outputLines(ProgramRun& run)
{
    return QString::fromUtf8(run.output()).split('\n', Qt::SkipEmptyParts);
}

// The simulated dongle's log, whose path scripts/start prints.
QString simulatorLogPath(ProgramRun& run)
{
    static const QRegularExpression logLine(QStringLiteral("\\(its log: (\\S+)\\)\\.$"));
    for (const QString& line : outputLines(run)) {
        const QRegularExpressionMatch match = logLine.match(line);
        if (match.hasMatch())
            return match.captured(1);
    }
    return {};
}

QString simulatorLog(ProgramRun& run)
{
    const QString path = simulatorLogPath(run);
    QFile log(path);
    if (path.isEmpty() || !log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll());
}

// A fresh start with nothing paired is up: its icon in the tray, its hub
// talking to the simulated dongle, the getting-started guide shown.
::testing::AssertionResult upWithTheGuide(ProgramRun& run)
{
    if (!shelltest::eventually([&] { return simulatorLog(run).contains("RECEIVED hello"); }, 30s))
        return ::testing::AssertionFailure() << "the simulated dongle was not reached\n" << run.output().toStdString();
    if (!ProgramRun::trayIconGeometry(30s))
        return ::testing::AssertionFailure() << "no tray icon\n" << run.output().toStdString();
    if (!shelltest::eventually([&] { return !run.windows(300, 4000).isEmpty(); }, 30s))
        return ::testing::AssertionFailure() << "no guide\n" << run.output().toStdString();
    return ::testing::AssertionSuccess();
}

TEST(ReadmeRoad, AStartPrintsOnlyWhatTheUserNeeds)
{
    struct Case {
        const char* name;
        const char* loggingRules; // QT_LOGGING_RULES, or none
    };
    for (const Case c : {Case{"default level", nullptr}, Case{"debug lines asked for", "vez.*.debug=true"}}) {
        SCOPED_TRACE(c.name);
        ProgramRun run;
        // A login without a runtime folder (su, ssh) and no services of the
        // user's own.
        run.environment().remove("XDG_RUNTIME_DIR");
        run.environment().remove("QT_LOGGING_RULES");
        if (c.loggingRules)
            run.environment().insert("QT_LOGGING_RULES", c.loggingRules);
        run.startAsScriptsRun();
        ASSERT_TRUE(upWithTheGuide(run));
        // The start's own checks (versions, updates) have had their turn.
        ProgramRun::pause(3s);
        EXPECT_EQ(run.terminate(20s), std::optional<int>(0)) << run.output().toStdString();

        const QStringList lines = outputLines(run);
        if (std::getenv("VAV_SHOW_OUTPUT"))
            std::fprintf(stderr, "%s\n", run.output().constData());
        if (!c.loggingRules) {
            ASSERT_EQ(lines.size(), 3) << run.output().toStdString();
            EXPECT_TRUE(lines[0].startsWith("No dongle plugged in: using the simulated dongle on ")) << lines[0].toStdString();
            EXPECT_EQ(lines[1], "Its armband's address, for the getting-started guide: 01-00-ee-ff-c0-00");
            EXPECT_TRUE(lines[2].contains("set VAV_CONNECT_SERVICES_URL=http://")) << lines[2].toStdString();
        } else {
            // The lines a developer asks for are still there.
            EXPECT_FALSE(lines.filter("XDG_RUNTIME_DIR").isEmpty()) << run.output().toStdString();
            EXPECT_FALSE(lines.filter("Could not load cached").isEmpty()) << run.output().toStdString();
        }
        // Nothing is asked of the placeholder hosts.
        EXPECT_TRUE(lines.filter("placeholder host").isEmpty()) << run.output().toStdString();
    }
}

// What the user types in scripts/run's terminal reaches the simulated dongle,
// and its answers come back there.
TEST(ReadmeRoad, CommandsTypedInTheTerminalReachTheSimulatedDongle)
{
    ProgramRun run;
    run.startAsScriptsRun();
    ASSERT_TRUE(upWithTheGuide(run));
    run.write("demo off\npose 0 fist\nposture 0\n");
    EXPECT_TRUE(shelltest::eventually(
        [&] {
            const QStringList lines = outputLines(run);
            return lines.contains("simulated dongle: OK demo") && lines.contains("simulated dongle: OK pose")
                && !lines.filter(QRegularExpression("^simulated dongle: ERROR unknown command .posture")).isEmpty();
        },
        10s))
        << run.output().toStdString();
    EXPECT_TRUE(simulatorLog(run).contains("OK pose"));
    EXPECT_EQ(run.terminate(20s), std::optional<int>(0)) << run.output().toStdString();
}

// Keys and text for a window of the program, as the user types them.
void keysTo(const QString& window, const QStringList& keys)
{
    e2e::runTool("xdotool", {"windowactivate", "--sync", window});
    e2e::runTool("xdotool", QStringList{"key", "--clearmodifiers", "--delay", "150"} + keys);
}

void typeTo(const QString& window, const QString& text)
{
    e2e::runTool("xdotool", {"windowactivate", "--sync", window});
    e2e::runTool("xdotool", {"type", "--clearmodifiers", "--delay", "60", text});
}

// Places in the guide's window (640 x 480), from its top left corner.
constexpr QPoint kNameField{150, 168};
// Alone in its row: no registration service is set up.
constexpr QPoint kSkipButton{73, 436};
constexpr QPoint kFinishButton{73, 436};

// A click where the user would click in a window of the program.
void clickIn(const QString& window, QPoint at)
{
    e2e::runTool("xdotool", {"windowactivate", "--sync", window});
    e2e::runTool("xdotool", {"mousemove", "--window", window, QString::number(at.x()), QString::number(at.y()),
                             "click", "1"});
}

// The program's message boxes: wider than its tray icon and its gesture
// overlay's badges, far lower than its windows.
QStringList programBoxes(const ProgramRun& run)
{
    return run.windows(0, 299, 200);
}

// The simulated armband makes `pose` and lets it go, as typed in the
// terminal; each is held long enough for the program to see it.
void makePose(ProgramRun& run, const char* pose)
{
    run.write(QByteArray("pose 0 ") + pose + "\n");
    ProgramRun::pause(400ms);
    run.write("pose 0 rest\n");
    ProgramRun::pause(400ms);
}

// The README's road: a fresh start, the getting-started guide walked through
// with the keyboard (the address the start printed, a name, registration
// skipped, the armband the demo has synced already, the five poses typed in
// the terminal, Finish), then a connector handed over by a second start,
// installed, and typing into its application.
TEST(ReadmeRoad, FromAFreshStartThroughTheGuideToAConnectorThatTypes)
{
    ProgramRun run;
    run.startAsScriptsRun();
    ASSERT_TRUE(upWithTheGuide(run));
    const QString guide = run.windows(300, 4000).value(0);
    static const QRegularExpression addressLine(QStringLiteral("guide: (\\S+)$"));
    QString address;
    for (const QString& line : outputLines(run)) {
        if (addressLine.match(line).hasMatch())
            address = addressLine.match(line).captured(1);
    }
    ASSERT_EQ(address, "01-00-ee-ff-c0-00") << run.output().toStdString();
    ProgramRun::screenshotOnceDrawn("readme-road-address", {640, 512});

    // The address, Enter; the name, Enter (Connect).
    keysTo(guide, {"Tab"});
    typeTo(guide, address);
    keysTo(guide, {"Return"});
    ProgramRun::pause(1s);
    clickIn(guide, kNameField);
    keysTo(guide, {"ctrl+a"});
    typeTo(guide, "Probe Vav");
    ProgramRun::screenshot("readme-road-name");
    keysTo(guide, {"Return"});

    // The armband connects and takes the name; the demo syncs it at once
    // and makes poses of its own until it is told to stop.
    ASSERT_TRUE(shelltest::eventually([&] { return simulatorLog(run).contains("50 72 6f 62 65 20 56 61 76"); }, 60s))
        << simulatorLog(run).toStdString() << run.output().toStdString();
    ASSERT_TRUE(shelltest::eventually([&] { return simulatorLog(run).contains("DEMO 0 pose"); }, 60s))
        << simulatorLog(run).toStdString();
    run.write("demo off\n");
    ASSERT_TRUE(shelltest::eventually([&] { return run.output().contains("simulated dongle: OK demo"); }, 10s));
    ProgramRun::pause(1s);
    ProgramRun::screenshot("readme-road-register");

    // Registration, with no registration service set up: Skip.
    clickIn(guide, kSkipButton);
    ProgramRun::pause(2s);
    // Synced already: the guide is on the poses, which come from the terminal.
    ProgramRun::screenshot("readme-road-poses");
    for (const char* pose : {"fist", "waveIn", "waveOut", "fingersSpread", "doubleTap"})
        makePose(run, pose);
    ProgramRun::pause(1s);
    ProgramRun::screenshot("readme-road-completed");
    // "You're all set".
    clickIn(guide, kFinishButton);
    ASSERT_TRUE(shelltest::eventually([&] { return run.windows(300, 4000).isEmpty(); }, 10s))
        << "the guide did not finish: see readme-road-*.png";

    {
        QSettings settings(run.settingsFile(), QSettings::IniFormat);
        const QString group = QStringLiteral("pairedOrvs/") + QString::number(0x00C0FFEE0001ull);
        EXPECT_EQ(settings.value(group + "/name").toString(), "Probe Vav");
        EXPECT_EQ(settings.value(group + "/attached").toString(), "true");
    }

    // A connector of one's own, handed over by a second start from another
    // folder. It greets the unlock with a key of its own, so the test knows
    // it is active in front of its application and unlocked.
    run.write("fault unlock-ms 30000\n");
    QTemporaryDir elsewhere(QDir::tempPath() + "/vav-e2e-elsewhere-XXXXXX");
    {
        QFile connector(elsewhere.path() + "/probe.vav");
        ASSERT_TRUE(connector.open(QIODevice::WriteOnly));
        connector.write("scriptId = 'org.example.probe'\n"
                        "scriptTitle = 'Probe'\n"
                        "function onForegroundWindowChange(app, title) return app == 'probe' end\n"
                        "function onUnlock() vav.keyboard('u', 'press') end\n"
                        "function onPoseEdge(pose, edge)\n"
                        "  if pose == 'fist' and edge == 'on' then vav.keyboard('k', 'press') end\n"
                        "end\n");
    }
    // As `scripts/run probe.vav` there hands it over once built: the file is
    // found in that folder, and the program that runs already needs no
    // second simulated dongle.
    QByteArray printed;
    EXPECT_EQ(run.runScriptAgain({"probe.vav"}, elsewhere.path(), 10s, &printed), std::optional<int>(1))
        << printed.data();
    EXPECT_FALSE(printed.contains("simulated dongle")) << printed.data();
    ASSERT_TRUE(shelltest::eventually([&] { return !programBoxes(run).isEmpty(); }, 10s)) << run.output().toStdString();
    ProgramRun::screenshot("readme-road-install-question");
    keysTo(programBoxes(run).first(), {"Return"}); // "Install", the default
    const QString installed = run.scratch() + "/data/Virovov Labs/Vez Urezora/scripts/probe.vav";
    EXPECT_TRUE(shelltest::eventually([&] { return QFile::exists(installed); }, 10s)) << installed.toStdString();
    EXPECT_TRUE(ProgramRun::waitForWindow("Application Manager", 10s));

    e2e::ApplicationProbe probe("probe");
    bool unlocked = false;
    for (int attempt = 0; attempt < 5 && !unlocked; ++attempt) {
        if (!probe.inFront())
            probe.bringToFront();
        if (!shelltest::eventually([&] { return probe.inFront(); }, 5s))
            continue;
        makePose(run, "doubleTap");
        makePose(run, "fingersSpread");
        unlocked = shelltest::eventually([&] { return probe.keys().contains("u"); }, 5s);
    }
    ASSERT_TRUE(unlocked) << probe.keys().join(' ').toStdString() << "\n" << run.output().toStdString();
    makePose(run, "fist");
    EXPECT_TRUE(shelltest::eventually([&] { return probe.keys().contains("k"); }, 10s))
        << probe.keys().join(' ').toStdString() << "\n" << run.output().toStdString();

    EXPECT_EQ(run.terminate(20s), std::optional<int>(0)) << run.output().toStdString();
}

} // namespace

int main(int argc, char** argv)
{
    e2e::enterOwnNetwork(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
