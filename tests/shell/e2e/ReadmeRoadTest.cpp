// The README's road, as a new user takes it: the program started as
// scripts/run starts it once built (scripts/start: the simulated dongle in
// demo mode, its standard input the terminal's), on a fresh HOME.
#include "tests/shell/e2e/ProgramHarness.h"
#include "tests/shell/support/WindowTest.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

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

} // namespace

// The SDK server's port is fixed, and the program's loopback services must
// not meet another program's: where the system lets us, the whole test runs
// in a network namespace of its own with only a loopback interface.
int main(int argc, char** argv)
{
    if (std::getenv("VAV_E2E_OWN_NETWORK") == nullptr
        && std::system("unshare -n sh -c 'ip link set lo up' >/dev/null 2>&1") == 0) {
        setenv("VAV_E2E_OWN_NETWORK", "1", 1);
        std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("-n"), const_cast<char*>("sh"),
                                const_cast<char*>("-c"),
                                const_cast<char*>("ip link set lo up && exec \"$0\" \"$@\"")};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("unshare", args.data());
        std::perror("unshare");
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
