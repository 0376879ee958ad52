// The real program, started as a user starts it, on the harness's display
// with trayer as its tray, the simulated dongle as its adapter and a loopback
// server as the maker's services.
#include "tests/shell/e2e/ProgramHarness.h"
#include "tests/shell/support/WindowTest.h"
#include "tests/hub/server/RawWebSocketClient.h"
#include "tests/support/LoopbackServer.h"
#include "tests/tools/support/SimulatedDongle.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <unistd.h>

using namespace std::chrono_literals;
using e2e::ApplicationProbe;
using e2e::ProgramRun;

namespace {

// The program's message boxes: wider than its tray icon and its gesture
// overlay's badges, far lower than its windows.
QStringList programBoxes(const ProgramRun& run)
{
    return run.windows(0, 299, 200);
}

bool waitForBox(const ProgramRun& run, std::chrono::milliseconds timeout = 20s)
{
    return shelltest::eventually([&] { return !programBoxes(run).isEmpty(); }, timeout);
}

void pressOnBox(const ProgramRun& run, const QString& key)
{
    const QStringList boxes = programBoxes(run);
    ASSERT_FALSE(boxes.isEmpty());
    e2e::runTool("xdotool", {"windowactivate", "--sync", boxes.first()});
    e2e::runTool("xdotool", {"key", "--clearmodifiers", key});
}

// The simulated armband 0 as the only paired armband, attached, on a
// settings store of this version (nothing to migrate).
void seedPairedArmband(ProgramRun& run, const vavtest::SimulatedDongle& dongle)
{
    QSettings settings(run.settingsFile(), QSettings::IniFormat);
    const QString group = QStringLiteral("pairedOrvs/") + QString::number(dongle.armbandAddress(0));
    settings.setValue(group + "/name", "Probe Vav");
    settings.setValue(group + "/order", 1);
    settings.setValue(group + "/attached", true);
    settings.setValue(group + "/firmwareVersion", "1.5.111.7");
    settings.setValue("pairedOrvsNextOrder", 2);
    settings.setValue("applicationVersion", "1.0.1");
    settings.setValue("shouldShowNewSyncWarning", false);
    settings.sync();
}

// The menu's entries from the bottom: Quit, Check for Updates..., About,
// Vav Support (while nothing blocks the menu). A window that comes up while
// the menu shows closes it: each key goes only to the menu still standing,
// and a menu closed before the choice is opened again.
void chooseFromTrayMenuBottom(const ProgramRun& run, int upPresses, const QString& screenshotName = {})
{
    QStringList keys;
    for (int i = 0; i < upPresses; ++i)
        keys << "Up";
    keys << "Return";
    for (int attempt = 0; attempt < 3; ++attempt) {
        const QString menu = run.openTrayMenu();
        ASSERT_FALSE(menu.isEmpty()) << run.trayMenu().toStdString();
        if (!screenshotName.isEmpty() && attempt == 0) {
            const std::optional<QRect> area = ProgramRun::windowGeometry(menu);
            if (area)
                ProgramRun::screenshotOnceDrawn(screenshotName, area->center());
            else
                ProgramRun::screenshot(screenshotName);
        }
        int sent = 0;
        for (const QString& key : keys) {
            const std::optional<e2e::WindowState> state = e2e::windowState(menu);
            if (!state || !state->viewable || !e2e::keyboardGrabbed())
                break;
            e2e::runTool("xdotool", {"key", key});
            ++sent;
        }
        if (sent == keys.size()) {
            // Chosen: the menu goes.
            EXPECT_TRUE(shelltest::eventually([&] { return run.trayMenu().isEmpty(); }, 10s));
            return;
        }
    }
    ADD_FAILURE() << "the tray menu closed before each choice";
}

// The seeded armband connects, its poses count, and its gesture overlay has
// come up (a window that appears while the tray menu is open closes the
// menu).
::testing::AssertionResult connected(vavtest::SimulatedDongle& dongle, ProgramRun& run)
{
    if (!dongle.waitForLine("CONNECTED 0", 20s)) {
        std::string lines;
        for (const std::string& line : dongle.lines())
            lines += line + "\n";
        return ::testing::AssertionFailure() << "the armband did not connect\n"
                                             << run.output().toStdString() << lines;
    }
    // Poses count once the program has turned the armband's classifier on.
    if (!dongle.waitForLine([](const std::string& line) {
            return line.rfind("MODE 0 ", 0) == 0 && line.find(" classifier=1 ") != std::string::npos;
        }, 20s))
        return ::testing::AssertionFailure() << "the armband's classifier was not turned on\n"
                                             << run.output().toStdString();
    if (!shelltest::eventually([&] { return !run.overlays().isEmpty(); }, 20s))
        return ::testing::AssertionFailure() << "no gesture overlay\n" << run.output().toStdString();
    return ::testing::AssertionSuccess();
}

// Starts the program over `dongle` with its armband 0 paired, and waits
// until the icon is in the tray and the armband connected.
::testing::AssertionResult startPairedAndConnected(ProgramRun& run, vavtest::SimulatedDongle& dongle)
{
    seedPairedArmband(run, dongle);
    run.environment().insert("VAV_CONNECT_DONGLE_PORT", QString::fromStdString(dongle.port()));
    run.start();
    if (!ProgramRun::trayIconGeometry())
        return ::testing::AssertionFailure() << "no tray icon\n" << run.output().toStdString();
    return connected(dongle, run);
}

// What the simulated dongle said of the armband's modes, poses and locks.
std::string dongleLog(const vavtest::SimulatedDongle& dongle)
{
    std::string lines;
    for (const std::string& line : dongle.lines())
        if (line.rfind("CLASSIFIER", 0) == 0 || line.rfind("SKIPPED", 0) == 0 || line.rfind("MODE", 0) == 0
            || line.rfind("LOCK", 0) == 0 || line.rfind("OK", 0) == 0 || line.rfind("ERROR", 0) == 0)
            lines += line + "\n";
    return lines;
}

QString xdgOpenLog(const ProgramRun& run)
{
    QFile log(run.scratch() + "/xdg-open.log");
    if (!log.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(log.readAll());
}

TEST(Program, FirstRunWithoutDongleAsksForItAndQuitEndsWithOne)
{
    ProgramRun run;
    // No simulated dongle and none searched for: the start-up finds none.
    run.environment().insert("VAV_CONNECT_DONGLE_PORT", run.scratch() + "/no-dongle-here");
    run.start();

    ASSERT_TRUE(waitForBox(run)) << run.output().toStdString();
    // Nothing is paired: the getting-started guide is up behind the box.
    EXPECT_TRUE(shelltest::eventually([&] { return !run.windows(300, 4000).isEmpty(); }, 10s));
    ProgramRun::screenshot("e2e-first-run-no-dongle");
    pressOnBox(run, "Escape");
    EXPECT_EQ(run.waitForExit(10s), std::optional<int>(1)) << run.output().toStdString();

    QSettings settings(run.settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(settings.value("applicationVersion").toString(), "1.0.1");
    EXPECT_EQ(settings.value("applicationUuid").toString().size(), 36);
    EXPECT_EQ(settings.value("shouldShowNewSyncWarning").toString(), "false");
    QFile autostart(run.autostartFile());
    ASSERT_TRUE(autostart.open(QIODevice::ReadOnly)) << run.autostartFile().toStdString();
    const QString entry = QString::fromUtf8(autostart.readAll());
    EXPECT_TRUE(entry.contains("Exec=\"" + QFileInfo(VAV_PROGRAM).canonicalFilePath() + "\"")
                || entry.contains("Exec=\"" + QStringLiteral(VAV_PROGRAM) + "\""))
        << entry.toStdString();
}

TEST(Program, ConnectorFromASecondStartIsInstalledAndTypesIntoItsApplication)
{
    // The armband stays unlocked long enough for the fist the test sends
    // once it saw the unlock, however loaded the machine.
    vavtest::SimulatedDongle dongle({"--fault", "unlock-ms=30000"});
    ProgramRun run;
    ASSERT_TRUE(startPairedAndConnected(run, dongle));
    ProgramRun::screenshot("e2e-tray-icon-paired");

    // Started from another folder with a relative path: handed over, exit 1.
    // The connector greets the unlock with a key of its own, so the test
    // knows it is active in front of its application and unlocked.
    QTemporaryDir elsewhere(QDir::tempPath() + "/vav-e2e-elsewhere-XXXXXX");
    {
        QFile connector(elsewhere.path() + "/probe.vav");
        ASSERT_TRUE(connector.open(QIODevice::WriteOnly));
        connector.write("scriptId = 'org.example.probe'\n"
                        "scriptTitle = 'Probe'\n"
                        "scriptDetailsUrl = ''\n"
                        "function onForegroundWindowChange(app, title) return app == 'probe' end\n"
                        "function onUnlock() vav.keyboard('u', 'press') end\n"
                        "function onPoseEdge(pose, edge)\n"
                        "  if pose == 'fist' and edge == 'on' then vav.keyboard('k', 'press') end\n"
                        "end\n");
    }
    QByteArray errors;
    // It ends as soon as the running program took the path (within a second).
    EXPECT_EQ(run.runAgain({"probe.vav"}, elsewhere.path(), 6s, &errors), std::optional<int>(1)) << errors.data();

    ASSERT_TRUE(waitForBox(run, 10s)) << run.output().toStdString();
    ProgramRun::screenshot("e2e-install-question");
    pressOnBox(run, "Return"); // "Install", the default
    const QString installed = run.scratch() + "/data/Virovov Labs/Vez Urezora/scripts/probe.vav";
    EXPECT_TRUE(shelltest::eventually([&] { return QFile::exists(installed); }, 10s)) << installed.toStdString();
    EXPECT_TRUE(ProgramRun::waitForWindow("Application Manager", 10s));
    ProgramRun::screenshotOnceDrawn("e2e-application-manager", {640, 512});

    ApplicationProbe probe("probe");
    // The unlock pose counts only once the program has seen the probe in
    // front; the Application Manager, shown just before, may still take the
    // focus. Until the connector greets the unlock: the probe brought back to
    // the front, and the poses again.
    bool unlocked = false;
    for (int attempt = 0; attempt < 5 && !unlocked; ++attempt) {
        if (!probe.inFront())
            probe.bringToFront();
        if (!shelltest::eventually([&] { return probe.inFront(); }, 5s))
            continue;
        for (const char* pose : {"doubleTap", "rest", "fingersSpread", "rest"})
            dongle.command(std::string("pose 0 ") + pose);
        unlocked = shelltest::eventually([&] { return probe.keys().contains("u"); }, 5s);
    }
    ASSERT_TRUE(unlocked) << probe.keys().join(' ').toStdString() << "\n"
                          << dongleLog(dongle) << run.output().toStdString();

    for (const char* pose : {"fist", "rest"})
        dongle.command(std::string("pose 0 ") + pose);
    EXPECT_TRUE(shelltest::eventually([&] { return probe.keys().contains("k"); }, 10s))
        << probe.keys().join(' ').toStdString() << "\n"
        << dongleLog(dongle) << run.output().toStdString();

    chooseFromTrayMenuBottom(run, 1);
    EXPECT_EQ(run.waitForExit(10s), std::optional<int>(0)) << run.output().toStdString();
}

TEST(Program, TakenPortStopsStartUpWithItsReasonAndEndsWithOne)
{
    QTcpServer blocker;
    if (!blocker.listen(QHostAddress::LocalHost, 10138))
        GTEST_SKIP() << "port 10138 is in use by another program";
    vavtest::SimulatedDongle dongle;
    ProgramRun run;
    run.environment().insert("VAV_CONNECT_DONGLE_PORT", QString::fromStdString(dongle.port()));
    run.start();

    ASSERT_TRUE(waitForBox(run)) << run.output().toStdString();
    ProgramRun::screenshot("e2e-port-taken");
    EXPECT_TRUE(shelltest::eventually([&] { return run.output().contains("Unable to listen on port 10138"); }, 5s))
        << run.output().toStdString();
    pressOnBox(run, "Return");
    EXPECT_EQ(run.waitForExit(10s), std::optional<int>(1)) << run.output().toStdString();
    // The start-up stopped at the server: no hub was made.
    EXPECT_FALSE(dongle.waitForLine("RECEIVED hello", 100ms).has_value());
}

TEST(Program, LaunchWindowIsNamedExactly)
{
    struct Case {
        const char* value;
        bool opens;
    };
    for (const Case c : {Case{"Pref", true}, Case{"pref", false}}) {
        SCOPED_TRACE(c.value);
        vavtest::SimulatedDongle dongle;
        ProgramRun run;
        run.environment().insert("VAV_CONNECT_LAUNCH_WINDOW", c.value);
        ASSERT_TRUE(startPairedAndConnected(run, dongle));
        if (c.opens) {
            EXPECT_TRUE(ProgramRun::waitForWindow("Preferences", 20s));
            ProgramRun::screenshotOnceDrawn("e2e-launch-pref", {640, 512});
        } else {
            EXPECT_FALSE(ProgramRun::waitForWindow("Preferences", 2s));
        }
        chooseFromTrayMenuBottom(run, 1 /* Quit */);
        EXPECT_EQ(run.waitForExit(10s), std::optional<int>(0)) << run.output().toStdString();
    }
}

TEST(Program, TrayMenuOpensTheSupportPageWithTheMenuQuery)
{
    vavtest::SimulatedDongle dongle;
    ProgramRun run;
    ASSERT_TRUE(startPairedAndConnected(run, dongle));

    chooseFromTrayMenuBottom(run, 4 /* Quit, Check for Updates..., About, Vav Support */, "e2e-tray-menu");
    EXPECT_TRUE(shelltest::eventually(
        [&] {
            return xdgOpenLog(run).contains(
                "/hc/en-us/?utm_source=vezurezoramenu&utm_medium=vezurezoramenu&utm_campaign=vezurezora");
        },
        10s))
        << xdgOpenLog(run).toStdString() << run.output().toStdString();

    chooseFromTrayMenuBottom(run, 3 /* About */);
    ASSERT_TRUE(waitForBox(run, 10s));
    ProgramRun::screenshot("e2e-about");
    pressOnBox(run, "Return"); // OK
    EXPECT_TRUE(shelltest::eventually([&] { return programBoxes(run).isEmpty(); }, 10s));

    chooseFromTrayMenuBottom(run, 1);
    EXPECT_EQ(run.waitForExit(10s), std::optional<int>(0));
}

TEST(Program, TrayMenuUnderThePairingGuideKeepsOnlyAboutSupportAndQuit)
{
    vavtest::SimulatedDongle dongle;
    ProgramRun run;
    run.environment().insert("VAV_CONNECT_DONGLE_PORT", QString::fromStdString(dongle.port()));
    run.start();
    ASSERT_TRUE(ProgramRun::trayIconGeometry().has_value()) << run.output().toStdString();
    // Nothing paired: the guide is on its pairing pages.
    ASSERT_TRUE(shelltest::eventually([&] { return !run.windows(300, 4000).isEmpty(); }, 20s));
    ASSERT_TRUE(dongle.waitForLine("RECEIVED hello", 20s).has_value());
    ProgramRun::pause(1s);

    // From the bottom, past the disabled "Check for Updates...", only About
    // and then Vav Support: the third step up reaches the support page.
    chooseFromTrayMenuBottom(run, 3, "e2e-tray-menu-blocked");
    EXPECT_TRUE(shelltest::eventually([&] { return xdgOpenLog(run).contains("/hc/en-us/"); }, 10s))
        << xdgOpenLog(run).toStdString();
    chooseFromTrayMenuBottom(run, 1);
    EXPECT_EQ(run.waitForExit(10s), std::optional<int>(0)) << run.output().toStdString();
}

TEST(Program, TooOldArmbandFirmwareOffersOneUpdateThatOpensTheManager)
{
    vavtest::SimulatedDongle dongle({"--fault", "armband-firmware=1.4.0"});
    ProgramRun run;
    seedPairedArmband(run, dongle);
    run.environment().insert("VAV_CONNECT_DONGLE_PORT", QString::fromStdString(dongle.port()));
    run.start();

    ASSERT_TRUE(waitForBox(run, 30s)) << run.output().toStdString();
    ProgramRun::screenshot("e2e-firmware-mismatch");
    EXPECT_EQ(programBoxes(run).size(), 1);
    pressOnBox(run, "Return"); // "Update", the default
    EXPECT_TRUE(ProgramRun::waitForWindow("Vav Armband Manager", 20s)) << run.output().toStdString();
    ProgramRun::screenshotOnceDrawn("e2e-firmware-mismatch-manager", {640, 512});
    // The armband is kept paired but no longer attached: no second box.
    EXPECT_FALSE(waitForBox(run, 3s));
    QSettings settings(run.settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("pairedOrvs/") + QString::number(dongle.armbandAddress(0)) + "/attached")
                  .toString(),
              "false");

    chooseFromTrayMenuBottom(run, 1);
    EXPECT_EQ(run.waitForExit(10s), std::optional<int>(0)) << run.output().toStdString();
}

TEST(Program, FieldModeOpensDataCollectionWhichBlocksTheMenuAndGoesAtQuit)
{
    vavtest::SimulatedDongle dongle;
    ProgramRun run;
    run.environment().insert("VAV_CONNECT_FIELD_MODE", "");
    ASSERT_TRUE(startPairedAndConnected(run, dongle));

    // From the bottom: Quit, Check for Updates..., About, Vav Support, the
    // Guides submenu, then "Gesture Data Collection...".
    chooseFromTrayMenuBottom(run, 6);
    ASSERT_TRUE(shelltest::eventually([&] { return !run.windows(300, 4000).isEmpty(); }, 20s))
        << run.output().toStdString();
    ProgramRun::screenshotOnceDrawn("e2e-data-collection", {640, 512});

    // While it is open only About, Vav Support and Quit are enabled.
    chooseFromTrayMenuBottom(run, 3, "e2e-tray-menu-data-collection");
    EXPECT_TRUE(shelltest::eventually([&] { return xdgOpenLog(run).contains("/hc/en-us/"); }, 10s));

    // Quit with the window open: it is closed and deleted before the
    // application's members go.
    chooseFromTrayMenuBottom(run, 1);
    EXPECT_EQ(run.waitForExit(10s), std::optional<int>(0)) << run.output().toStdString();
}

TEST(Program, SyncWarningComesOnceAndTheMapperOpensFromTheMenu)
{
    vavtest::SimulatedDongle dongle;
    ProgramRun run;
    run.environment().insert("VAV_CONNECT_DONGLE_PORT", QString::fromStdString(dongle.port()));
    seedPairedArmband(run, dongle);
    {
        // An installation from before the new sync gesture.
        QSettings settings(run.settingsFile(), QSettings::IniFormat);
        settings.setValue("shouldShowNewSyncWarning", true);
    }
    run.start();
    ASSERT_TRUE(connected(dongle, run));

    // The connected armband brings the warning, an untitled window.
    ASSERT_TRUE(shelltest::eventually([&] { return !run.windows(150, 4000, 200).isEmpty(); }, 20s))
        << run.output().toStdString();
    ProgramRun::screenshotOnceDrawn("e2e-new-sync-warning", {640, 512});
    EXPECT_EQ(QSettings(run.settingsFile(), QSettings::IniFormat).value("shouldShowNewSyncWarning").toString(),
              "false");

    // From the bottom: Quit, Check for Updates..., About, Vav Support, the
    // Guides submenu, Preferences..., Keyboard Mapper....
    chooseFromTrayMenuBottom(run, 7);
    EXPECT_TRUE(ProgramRun::waitForWindow("Vav Keyboard Mapper", 20s));
    ProgramRun::screenshotOnceDrawn("e2e-keyboard-mapper", {640, 512});

    chooseFromTrayMenuBottom(run, 1);
    EXPECT_EQ(run.waitForExit(10s), std::optional<int>(0)) << run.output().toStdString();
}

TEST(Program, SdkClientsGetTheArmbandsEventsAndAreReported)
{
    vavtest::LoopbackServer services;
    vavtest::SimulatedDongle dongle;
    ProgramRun run;
    run.environment().insert("VAV_CONNECT_SERVICES_URL", QString::fromStdString(services.url()));
    ASSERT_TRUE(startPairedAndConnected(run, dongle));

    servertest::RawWebSocketClient client(10138);
    ASSERT_TRUE(client.connected());
    ASSERT_EQ(client.upgrade("/vav/3?appid=org.example.client"), 101);
    // The client hears live events once the server has told it of the
    // connected armband; the pose is made after that.
    std::string seen;
    QElapsedTimer reading;
    reading.start();
    bool told = false;
    while (!told && reading.elapsed() < 10000) {
        const std::optional<std::string> text = client.readText(5s);
        if (!text)
            break;
        seen += *text + "\n";
        told = text->find("\"type\":\"connected\"") != std::string::npos;
    }
    ASSERT_TRUE(told) << seen;
    // The hub's events reach the server, which joined the hub at its reset.
    dongle.command("pose 0 fist");
    // The armband's motion comes fifty times a second beside it: read for a
    // while, not for a number of messages.
    bool poseSeen = false;
    reading.restart();
    while (!poseSeen && reading.elapsed() < 10000) {
        const std::optional<std::string> text = client.readText(5s);
        if (!text)
            break;
        if (text->find("\"orientation\"") == std::string::npos)
            seen += *text + "\n";
        poseSeen = text->find("\"pose\"") != std::string::npos && text->find("\"fist\"") != std::string::npos;
    }
    EXPECT_TRUE(poseSeen) << seen << dongleLog(dongle);

    bool reported = false;
    shelltest::eventually(
        [&] {
            for (const std::string& request : services.requests()) {
                if (request.find("\"ClientConnect\"") != std::string::npos
                    && request.find("org.example.client") != std::string::npos)
                    reported = true;
            }
            return reported;
        },
        10s);
    EXPECT_TRUE(reported);

    // Quitting with the client still there: its handler is gone before the
    // reporter is.
    chooseFromTrayMenuBottom(run, 1);
    EXPECT_EQ(run.waitForExit(10s), std::optional<int>(0)) << run.output().toStdString();
}

TEST(Program, QuitEndsWithZeroAndSendsTheExitEventInBoundedTime)
{
    struct Case {
        const char* name;
        const char* serverMode; // how the event service answers
    };
    for (const Case c : {Case{"answering", "answer 200"}, Case{"never answering", "answer none"}}) {
        SCOPED_TRACE(c.name);
        vavtest::LoopbackServer services;
        services.command(c.serverMode);
        vavtest::SimulatedDongle dongle;
        ProgramRun run;
        run.environment().insert("VAV_CONNECT_SERVICES_URL", QString::fromStdString(services.url()));
        ASSERT_TRUE(startPairedAndConnected(run, dongle));

        chooseFromTrayMenuBottom(run, 1);
        // The exit post's own limit is 3 s.
        EXPECT_EQ(run.waitForExit(6s), std::optional<int>(0)) << run.output().toStdString();
        EXPECT_FALSE(run.crashed());
        bool exitEventSent = false;
        shelltest::eventually(
            [&] {
                for (const std::string& request : services.requests()) {
                    if (request.find("\"VavApplicationExit\"") != std::string::npos)
                        exitEventSent = true;
                }
                return exitEventSent;
            },
            5s);
        EXPECT_TRUE(exitEventSent);
    }
}

// A session that ends while the program is still starting: the hand-off
// block exists, App does not yet. The signal waits for the event loop and
// the program quits through it instead of dying of the signal.
TEST(Program, TerminationDuringStartUpQuitsCleanly)
{
    vavtest::LoopbackServer services;
    services.command("answer 200");
    vavtest::SimulatedDongle dongle;
    ProgramRun run;
    run.environment().insert("VAV_CONNECT_SERVICES_URL", QString::fromStdString(services.url()));
    seedPairedArmband(run, dongle);
    run.environment().insert("VAV_CONNECT_DONGLE_PORT", QString::fromStdString(dongle.port()));
    run.start();
    ASSERT_TRUE(shelltest::eventually(
        [&] { return QFile::exists(run.scratch() + "/runtime/VavScriptsToLoad") || !run.running(); }, 20s));
    ASSERT_EQ(::kill(static_cast<pid_t>(run.pid()), SIGTERM), 0);
    EXPECT_EQ(run.waitForExit(20s), std::optional<int>(0)) << run.output().toStdString();
    EXPECT_FALSE(run.crashed()) << "killed by the signal";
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
