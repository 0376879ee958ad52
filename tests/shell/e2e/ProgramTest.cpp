// The real program, started as a user starts it, on the harness's display
// with trayer as its tray, the simulated dongle as its adapter and a loopback
// server as the maker's services.
#include "services/platform/PathBytesCodec.h"
#include "tests/shell/e2e/ProgramHarness.h"
#include "tests/shell/support/WindowTest.h"
#include "tests/hub/server/RawWebSocketClient.h"
#include "tests/support/LoopbackServer.h"
#include "tests/tools/support/SimulatedDongle.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QFile>
#include <QSettings>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <sys/stat.h>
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

void screenshotOfBox(const ProgramRun& run, const QString& name)
{
    const QStringList boxes = programBoxes(run);
    const std::optional<QRect> area = boxes.isEmpty() ? std::nullopt : ProgramRun::windowGeometry(boxes.first());
    if (area)
        ProgramRun::screenshotOnceDrawn(name, area->center());
    else
        ProgramRun::screenshot(name);
}

// Every box here closes on the key it is sent. One sent while the box is
// still coming up can miss it on a loaded machine (the run then waits for an
// answer that never comes), so the key goes again while the box stays up.
// A run once went on as if its box had been answered, yet the install it
// asked about never came; so a box counts as gone only when the search for
// the program's boxes misses it and the X server no longer shows it.
void pressOnBox(const ProgramRun& run, const QString& key)
{
    const QStringList boxes = programBoxes(run);
    ASSERT_FALSE(boxes.isEmpty());
    const QString box = boxes.first();
    auto gone = [&] {
        if (programBoxes(run).contains(box))
            return false;
        const std::optional<e2e::WindowState> state = e2e::windowState(box);
        return !state || !state->viewable;
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        e2e::runTool("xdotool", {"windowactivate", "--sync", box});
        e2e::runTool("xdotool", {"key", "--clearmodifiers", key});
        if (shelltest::eventually(gone, 4s))
            return;
    }
    ADD_FAILURE() << "the box stayed up through three presses of " << key.toStdString();
}

// The simulated armband 0 (and the next `count` - 1) as the only paired
// armbands, attached, on a settings store of this version (nothing to
// migrate).
void seedPairedArmband(ProgramRun& run, const vavtest::SimulatedDongle& dongle, int count = 1)
{
    QSettings settings(run.settingsFile(), QSettings::IniFormat);
    for (int i = 0; i < count; ++i) {
        const QString group = QStringLiteral("pairedOrvs/") + QString::number(dongle.armbandAddress(std::size_t(i)));
        settings.setValue(group + "/name",
                          i == 0 ? QStringLiteral("Probe Vav") : QStringLiteral("Probe Vav %1").arg(i + 1));
        settings.setValue(group + "/order", i + 1);
        settings.setValue(group + "/attached", true);
        settings.setValue(group + "/firmwareVersion", "1.5.111.7");
    }
    settings.setValue("pairedOrvsNextOrder", count + 1);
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

// A menu page of the maker's sites, whose addresses are placeholders in this
// build: no browser is started for it, and a box shows its address (which
// the program also writes down) until the user closes it.
void expectPlaceholderPageBox(ProgramRun& run, const QString& page, const QString& screenshotName = {})
{
    ASSERT_TRUE(waitForBox(run, 10s)) << run.output().toStdString();
    EXPECT_TRUE(shelltest::eventually(
        [&] {
            const QString output = QString::fromUtf8(run.output());
            const int line = output.indexOf(QStringLiteral("Not opened, its address is a placeholder:"));
            return line >= 0 && output.indexOf(page, line) >= 0;
        },
        5s))
        << run.output().toStdString();
    if (!screenshotName.isEmpty())
        screenshotOfBox(run, screenshotName);
    pressOnBox(run, "Return"); // OK
    EXPECT_FALSE(xdgOpenLog(run).contains(page)) << xdgOpenLog(run).toStdString();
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

// A connector that declares nothing but its id, at `path`.
void writeQuietConnector(const QString& path, const QString& id)
{
    QFile connector(path);
    ASSERT_TRUE(connector.open(QIODevice::WriteOnly)) << path.toStdString();
    connector.write(QStringLiteral("scriptId = '%1'\n"
                                   "scriptTitle = 'Quiet'\n"
                                   "function onForegroundWindowChange(app, title) return false end\n")
                        .arg(id)
                        .toUtf8());
}

// A box that has nothing to do with the hand-off (here the about box) is
// open when second starts hand their connectors over: none of them is kept
// waiting (one behind another's path would give up after 10 s, and its file
// would be lost), and the questions come once the box is closed, one after
// the other, never on top of it.
TEST(Program, ConnectorsHandedOverWhileTheAboutBoxIsOpenAreAskedAboutAfterIt)
{
    vavtest::SimulatedDongle dongle;
    ProgramRun run;
    ASSERT_TRUE(startPairedAndConnected(run, dongle));
    const QStringList names = {"quiet.vav", "calm.vav"};
    for (const QString& name : names)
        writeQuietConnector(run.scratch() + "/" + name, "org.example." + QFileInfo(name).baseName());

    chooseFromTrayMenuBottom(run, 3 /* About */);
    ASSERT_TRUE(waitForBox(run, 10s)) << run.output().toStdString();
    const QStringList about = programBoxes(run);
    ASSERT_EQ(about.size(), 1);

    // Each ends within a poll round or two.
    for (const QString& name : names) {
        QByteArray errors;
        EXPECT_EQ(run.runAgain({run.scratch() + "/" + name}, run.scratch(), 6s, &errors), std::optional<int>(1))
            << name.toStdString() << ": " << errors.data();
    }
    // A poll round and more: still only the about box.
    ProgramRun::pause(2500ms);
    EXPECT_EQ(programBoxes(run), about);

    pressOnBox(run, "Return"); // OK
    QStringList seen = about;
    for (int i = 0; i < names.size(); ++i) {
        QStringList boxes;
        ASSERT_TRUE(shelltest::eventually(
            [&] {
                boxes = programBoxes(run);
                return boxes.size() == 1 && !seen.contains(boxes.first());
            },
            10s))
            << i << ": " << boxes.join(' ').toStdString() << run.output().toStdString();
        seen << boxes.first();
        if (i == 0)
            ProgramRun::screenshot("e2e-install-question-after-about");
        pressOnBox(run, "Return"); // "Install"
    }
    for (const QString& name : names) {
        const QString installed = run.scratch() + "/data/Virovov Labs/Vez Urezora/scripts/" + name;
        EXPECT_TRUE(shelltest::eventually([&] { return QFile::exists(installed); }, 10s)) << installed.toStdString();
    }

    chooseFromTrayMenuBottom(run, 1);
    EXPECT_EQ(run.waitForExit(10s), std::optional<int>(0)) << run.output().toStdString();
}

// In developer mode a connector is used where it lies and listed by its
// path: the first start's own argument must be listed by its full path, or
// the next start from another folder cannot find it.
TEST(Program, RelativeConnectorOfTheFirstStartIsListedByItsFullPath)
{
    vavtest::SimulatedDongle dongle;
    ProgramRun run;
    seedPairedArmband(run, dongle);
    QSettings(run.settingsFile(), QSettings::IniFormat).setValue("developerMode", true);
    QDir(run.scratch()).mkdir("work");
    const QString folder = run.scratch() + "/work";
    writeQuietConnector(folder + "/quiet.vav", "org.example.quiet");
    run.environment().insert("VAV_CONNECT_DONGLE_PORT", QString::fromStdString(dongle.port()));
    run.start({"quiet.vav"}, folder);

    ASSERT_TRUE(waitForBox(run, 30s)) << run.output().toStdString();
    pressOnBox(run, "Return"); // "Install"
    QStringList listed;
    EXPECT_TRUE(shelltest::eventually(
        [&] {
            listed = QSettings(run.settingsFile(), QSettings::IniFormat).value("loadedCustomSchemes").toStringList();
            return !listed.isEmpty();
        },
        10s))
        << run.output().toStdString();
    EXPECT_EQ(listed, QStringList{QFileInfo(folder + "/quiet.vav").absoluteFilePath()});

    chooseFromTrayMenuBottom(run, 1);
    EXPECT_EQ(run.waitForExit(10s), std::optional<int>(0)) << run.output().toStdString();
}

// The connectors folder as the program makes it for the run.
QString scriptsFolder(const ProgramRun& run)
{
    return run.scratch() + "/data/Virovov Labs/Vez Urezora/scripts/";
}

mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return mode_t(-1);
    return info.st_mode & 07777;
}

QStringList listedConnectors(const ProgramRun& run)
{
    return QSettings(run.settingsFile(), QSettings::IniFormat).value("loadedCustomSchemes").toStringList();
}

// Developer mode never loses a connector. In developer mode, a newer file
// of an installed connector replaces it but the installed copy stays; turned
// off in the preferences, each connector used where it lies is copied into
// the connectors folder, and one whose file is gone stays listed.
TEST(Program, DeveloperModeNeverLosesAConnector)
{
    vavtest::SimulatedDongle dongle;
    ProgramRun run;
    seedPairedArmband(run, dongle);
    const QString scripts = scriptsFolder(run);
    ASSERT_TRUE(QDir().mkpath(scripts));
    writeQuietConnector(scripts + "quiet.vav", "org.example.quiet");
    ASSERT_EQ(::chmod(QFile::encodeName(scripts + "quiet.vav").constData(), 0600), 0);
    const QByteArray installedCopy = [&] {
        QFile file(scripts + "quiet.vav");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    ASSERT_TRUE(QDir(run.scratch()).mkdir("work"));
    const QString work = run.scratch() + "/work/";
    writeQuietConnector(work + "calm.vav", "org.example.calm");
    writeQuietConnector(work + "gone.vav", "org.example.gone");
    {
        QSettings settings(run.settingsFile(), QSettings::IniFormat);
        settings.setValue("developerMode", true);
        settings.setValue("loadedCustomSchemes", QStringList{scripts + "quiet.vav", work + "calm.vav", work + "gone.vav"});
    }
    run.environment().insert("VAV_CONNECT_DONGLE_PORT", QString::fromStdString(dongle.port()));
    run.start();
    ASSERT_TRUE(ProgramRun::trayIconGeometry().has_value()) << run.output().toStdString();

    // A newer quiet.vav, installed from a second start and put in the old
    // one's place.
    {
        QFile newer(work + "quiet.vav");
        ASSERT_TRUE(newer.open(QIODevice::WriteOnly));
        newer.write("-- the newer one\n"
                    "scriptId = 'org.example.quiet'\n"
                    "scriptTitle = 'Quiet 2'\n"
                    "function onForegroundWindowChange(app, title) return false end\n");
    }
    QByteArray errors;
    EXPECT_EQ(run.runAgain({work + "quiet.vav"}, work, 6s, &errors), std::optional<int>(1)) << errors.data();
    ASSERT_TRUE(waitForBox(run, 10s)) << run.output().toStdString();
    pressOnBox(run, "Return"); // "Install"
    ASSERT_TRUE(waitForBox(run, 10s)) << run.output().toStdString();
    screenshotOfBox(run, "e2e-developer-mode-replace-question");
    pressOnBox(run, "Return"); // "Replace"
    EXPECT_TRUE(shelltest::eventually(
        [&] { return listedConnectors(run) == QStringList{work + "quiet.vav", work + "calm.vav", work + "gone.vav"}; },
        10s))
        << listedConnectors(run).join(' ').toStdString() << run.output().toStdString();
    QFile kept(scripts + "quiet.vav");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly)) << "the installed copy was deleted";
    EXPECT_EQ(kept.readAll(), installedCopy);

    // Turned off as a user does: the preferences window, its fifth control.
    ASSERT_TRUE(QFile::remove(work + "gone.vav"));
    chooseFromTrayMenuBottom(run, 6 /* Preferences... */);
    ASSERT_TRUE(ProgramRun::waitForWindow("Preferences", 20s)) << run.output().toStdString();
    ProgramRun::sendKeys("Preferences", {"Tab", "Tab", "Tab", "Tab", "Tab", "space"});
    const QStringList expected{scripts + "quiet(2).vav", scripts + "calm.vav", work + "gone.vav"};
    EXPECT_TRUE(shelltest::eventually([&] { return listedConnectors(run) == expected; }, 10s))
        << listedConnectors(run).join(' ').toStdString() << run.output().toStdString();
    EXPECT_EQ(QSettings(run.settingsFile(), QSettings::IniFormat).value("developerMode").toString(), "false");
    for (const QString& name : {"quiet(2).vav", "calm.vav"}) {
        QFile copy(scripts + name), source(work + (name == "calm.vav" ? "calm.vav" : "quiet.vav"));
        ASSERT_TRUE(copy.open(QIODevice::ReadOnly) && source.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(copy.readAll(), source.readAll()) << name.toStdString();
        EXPECT_EQ(modeOf(scripts + name), mode_t(0600)) << name.toStdString();
    }
    EXPECT_TRUE(shelltest::eventually([&] { return run.output().contains("Not loaded: the file could not be read."); }, 5s))
        << run.output().toStdString();
    // The Application Manager, up since the install, shows the rows.
    ProgramRun::screenshotOnceDrawn("e2e-developer-mode-off-connectors", {640, 512});

    chooseFromTrayMenuBottom(run, 1);
    EXPECT_EQ(run.waitForExit(10s), std::optional<int>(0)) << run.output().toStdString();
    // Still listed at the next start, and still there to be mended.
    EXPECT_EQ(listedConnectors(run), expected);
}

// Whatever the umask, each folder the program makes on the way to its
// connectors and each connector file it writes is the user's alone; and at
// the next start, a listed connector that someone else can have changed is
// not loaded (its row says why) but stays listed.
TEST(Program, ConnectorFilesAreTheUsersAloneWhateverTheUmask)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root (as in CI)";
    vavtest::SimulatedDongle dongle;
    ProgramRun run;
    seedPairedArmband(run, dongle);
    run.environment().insert("VAV_CONNECT_DONGLE_PORT", QString::fromStdString(dongle.port()));
    const QString scripts = scriptsFolder(run);
    ASSERT_FALSE(QFileInfo::exists(run.scratch() + "/data/Virovov Labs"));
    writeQuietConnector(run.scratch() + "/shared.vav", "org.example.shared");
    ASSERT_EQ(::chmod(QFile::encodeName(run.scratch() + "/shared.vav").constData(), 0666), 0);

    struct UmaskZero {
        UmaskZero() : saved(::umask(0)) {}
        ~UmaskZero() { ::umask(saved); }
        mode_t saved;
    } umaskZero;
    run.start();
    ASSERT_TRUE(ProgramRun::trayIconGeometry().has_value()) << run.output().toStdString();
    QByteArray errors;
    EXPECT_EQ(run.runAgain({run.scratch() + "/shared.vav"}, run.scratch(), 6s, &errors), std::optional<int>(1))
        << errors.data();
    ASSERT_TRUE(waitForBox(run, 10s)) << run.output().toStdString();
    pressOnBox(run, "Return"); // "Install"
    ASSERT_TRUE(shelltest::eventually([&] { return QFile::exists(scripts + "shared.vav"); }, 10s))
        << run.output().toStdString();
    for (const QString& folder : {run.scratch() + "/data/Virovov Labs", run.scratch() + "/data/Virovov Labs/Vez Urezora",
                                  scripts})
        EXPECT_EQ(modeOf(folder), mode_t(0700)) << folder.toStdString();
    EXPECT_EQ(modeOf(scripts + "shared.vav"), mode_t(0600));
    chooseFromTrayMenuBottom(run, 1);
    ASSERT_EQ(run.waitForExit(10s), std::optional<int>(0)) << run.output().toStdString();

    // Before the next start: the copy made group-writable, and a file of
    // another user's listed beside it.
    ASSERT_EQ(::chmod(QFile::encodeName(scripts + "shared.vav").constData(), 0620), 0);
    writeQuietConnector(scripts + "foreign.vav", "org.example.foreign");
    ASSERT_EQ(::chmod(QFile::encodeName(scripts + "foreign.vav").constData(), 0600), 0);
    ASSERT_EQ(::chown(QFile::encodeName(scripts + "foreign.vav").constData(), 65534, 65534), 0);
    const QStringList listed{scripts + "shared.vav", scripts + "foreign.vav"};
    QSettings(run.settingsFile(), QSettings::IniFormat).setValue("loadedCustomSchemes", listed);

    run.start();
    ASSERT_TRUE(ProgramRun::trayIconGeometry().has_value()) << run.output().toStdString();
    EXPECT_TRUE(shelltest::eventually(
        [&] {
            const QByteArray output = run.output();
            return output.contains("Not loaded: group or others may write to it.")
                   && output.contains("Not loaded: it belongs to another user.");
        },
        10s))
        << run.output().toStdString();
    EXPECT_TRUE(programBoxes(run).isEmpty());
    chooseFromTrayMenuBottom(run, 9 /* Application Manager... */);
    ASSERT_TRUE(ProgramRun::waitForWindow("Application Manager", 20s));
    ProgramRun::screenshotOnceDrawn("e2e-connectors-others-can-change", {640, 512});
    chooseFromTrayMenuBottom(run, 1);
    EXPECT_EQ(run.waitForExit(10s), std::optional<int>(0)) << run.output().toStdString();
    EXPECT_EQ(listedConnectors(run), listed);
}

// The desktop's active-window property names a window that is gone (its
// program ended and nothing updated the property). The foreground follower
// does not ask about a window it saw destroyed, and the log holds any line
// at most ten times a minute (the limiter's own test floods it), so a few X
// errors at most reach the log.
TEST(Program, AStaleActiveWindowDoesNotFloodTheLog)
{
    vavtest::SimulatedDongle dongle;
    ProgramRun run;
    ASSERT_TRUE(startPairedAndConnected(run, dongle));
    {
        ApplicationProbe probe("stale");
        ProgramRun::pause(1s);
    }
    const int before = run.output().count("X error");
    ProgramRun::pause(10s);
    const QByteArray output = run.output();
    QMap<QByteArray, int> lines;
    for (const QByteArray& line : output.split('\n'))
        if (line.contains("X error ignored"))
            ++lines[line];
    for (auto it = lines.constBegin(); it != lines.constEnd(); ++it)
        EXPECT_LE(it.value(), 10) << it.key().toStdString();
    EXPECT_LE(output.count("X error") - before, 40) << output.toStdString();

    chooseFromTrayMenuBottom(run, 1);
    EXPECT_EQ(run.waitForExit(10s), std::optional<int>(0)) << run.output().toStdString();
}

// A file name that is not valid UTF-8 (Latin-1 "café") is bytes from the
// later start's command line through the block to the file it names.
TEST(Program, ConnectorWithALatin1NameFromASecondStartIsInstalled)
{
    vavtest::SimulatedDongle dongle;
    ProgramRun run;
    ASSERT_TRUE(startPairedAndConnected(run, dongle));
    const QByteArray name = QFile::encodeName(run.scratch()) + "/caf\xe9.vav";
    writeQuietConnector(QFile::decodeName(name), "org.example.cafe");
    ASSERT_EQ(::access(name.constData(), R_OK), 0) << "the test writes the name's bytes";

    QByteArray errors;
    EXPECT_EQ(run.runAgain({QFile::decodeName(name)}, run.scratch(), 6s, &errors), std::optional<int>(1))
        << errors.data();
    ASSERT_TRUE(waitForBox(run, 10s)) << run.output().toStdString();
    pressOnBox(run, "Return"); // "Install"
    const QByteArray installed =
        QFile::encodeName(run.scratch()) + "/data/Virovov Labs/Vez Urezora/scripts/caf\xe9.vav";
    EXPECT_TRUE(shelltest::eventually([&] { return ::access(installed.constData(), R_OK) == 0; }, 10s))
        << run.output().toStdString();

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
    // The box says in plain words what holds the start-up (it shows the
    // reason the program writes down), with no guide behind it that asks for
    // an adapter: nothing is paired on this fresh HOME, so the guide opened.
    EXPECT_TRUE(shelltest::eventually(
        [&] {
            return run.output().contains("Start-up stopped: \"port 10138 on 127.0.0.1 is in use by another program");
        },
        5s))
        << run.output().toStdString();
    EXPECT_TRUE(shelltest::eventually([&] { return run.windows(300, 4000).isEmpty(); }, 5s))
        << run.windows(300, 4000).join(' ').toStdString();
    screenshotOfBox(run, "e2e-port-taken");
    pressOnBox(run, "Return");
    EXPECT_EQ(run.waitForExit(10s), std::optional<int>(1)) << run.output().toStdString();
    // The start-up stopped at the server: no hub was made.
    EXPECT_FALSE(dongle.waitForLine("RECEIVED hello", 100ms).has_value());
}

// Which of the armband manager's tabs (0 Settings, 1 Firmware, 2
// Calibration) is the selected one on the screen: the selected tab is drawn
// white, the ones behind it light grey. The tabs share the right-hand panel
// in thirds, in a row near the window's top. -1 when no row reads so.
int selectedManagerTab(const QImage& screen, const QRect& window)
{
    const double centres[] = {0.45, 0.665, 0.88};
    for (int y = window.top() + 30; y < window.top() + 120; ++y) {
        int selected = -1;
        int grey = 0;
        for (int i = 0; i < 3; ++i) {
            const QColor colour = screen.pixelColor(window.left() + int(centres[i] * window.width()), y);
            if (colour.lightness() >= 250)
                selected = selected < 0 ? i : 3;
            else if (colour.lightness() >= 200 && colour.lightness() < 240)
                ++grey;
        }
        if (selected >= 0 && selected < 3 && grey == 2)
            return selected;
    }
    return -1;
}

TEST(Program, LaunchWindowIsNamedExactly)
{
    struct Case {
        const char* value;
        const char* window; // its title; "" for the untitled guide; null: none opens
    };
    for (const Case c : {Case{"Pref", "Preferences"}, Case{"pref", nullptr},
                         Case{"VavArmbands", "Vav Armband Manager"}, Case{"Guide", ""}}) {
        SCOPED_TRACE(c.value);
        vavtest::SimulatedDongle dongle;
        ProgramRun run;
        run.environment().insert("VAV_CONNECT_LAUNCH_WINDOW", c.value);
        ASSERT_TRUE(startPairedAndConnected(run, dongle));
        if (c.window == nullptr) {
            EXPECT_FALSE(ProgramRun::waitForWindow("Preferences", 2s));
            EXPECT_TRUE(run.windows(300, 4000).isEmpty());
        } else if (*c.window == '\0') {
            // With an armband paired and connected the guide opens only
            // because it was asked for.
            EXPECT_TRUE(shelltest::eventually([&] { return !run.windows(300, 4000).isEmpty(); }, 20s));
            ProgramRun::screenshotOnceDrawn(QStringLiteral("e2e-launch-") + c.value, {640, 512});
        } else {
            EXPECT_TRUE(ProgramRun::waitForWindow(c.window, 20s));
            const QImage screen = ProgramRun::screenshotOnceDrawn(QStringLiteral("e2e-launch-") + c.value, {640, 512});
            if (QLatin1String(c.value) == QLatin1String("VavArmbands")) {
                // On its first tab, unlike a jump to the firmware.
                const QStringList manager = ProgramRun::windowsNamed(c.window);
                const std::optional<QRect> area =
                    manager.isEmpty() ? std::nullopt : ProgramRun::windowGeometry(manager.first());
                ASSERT_TRUE(area.has_value());
                EXPECT_EQ(selectedManagerTab(screen, *area), 0);
            }
        }
        chooseFromTrayMenuBottom(run, 1 /* Quit */);
        EXPECT_EQ(run.waitForExit(10s), std::optional<int>(0)) << run.output().toStdString();
    }
}

TEST(Program, TrayMenuSupportShowsItsPlaceholderAddressWithTheMenuQuery)
{
    vavtest::SimulatedDongle dongle;
    ProgramRun run;
    ASSERT_TRUE(startPairedAndConnected(run, dongle));

    chooseFromTrayMenuBottom(run, 4 /* Quit, Check for Updates..., About, Vav Support */, "e2e-tray-menu");
    expectPlaceholderPageBox(
        run, "/hc/en-us/?utm_source=vezurezoramenu&utm_medium=vezurezoramenu&utm_campaign=vezurezora",
        "e2e-support-page-box");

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
    expectPlaceholderPageBox(run, "/hc/en-us/");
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
    ASSERT_TRUE(ProgramRun::waitForWindow("Vav Armband Manager", 20s)) << run.output().toStdString();
    ProgramRun::screenshotOnceDrawn("e2e-firmware-mismatch-manager", {640, 512});
    // It opened on its firmware tab.
    const QStringList manager = ProgramRun::windowsNamed("Vav Armband Manager");
    ASSERT_FALSE(manager.isEmpty());
    const std::optional<QRect> area = ProgramRun::windowGeometry(manager.first());
    ASSERT_TRUE(area.has_value());
    int tab = -1;
    EXPECT_TRUE(shelltest::eventually(
        [&] { return (tab = selectedManagerTab(ProgramRun::screenshot("e2e-firmware-mismatch-tab"), *area)) == 1; },
        10s))
        << "selected tab " << tab;
    // The armband is kept paired but no longer attached: no second box.
    EXPECT_FALSE(waitForBox(run, 3s));
    QSettings settings(run.settingsFile(), QSettings::IniFormat);
    EXPECT_EQ(settings.value(QStringLiteral("pairedOrvs/") + QString::number(dongle.armbandAddress(0)) + "/attached")
                  .toString(),
              "false");

    chooseFromTrayMenuBottom(run, 1);
    EXPECT_EQ(run.waitForExit(10s), std::optional<int>(0)) << run.output().toStdString();
}

// The data-collection window blocks the menu; once it holds records of a
// protocol started, closing it asks "Save", "Discard" or "Cancel", and Cancel
// keeps it open with its records; the tray's Quit asks the same, and Save
// writes the records to the results folder before the window goes (deleted
// before the application's members) and the program ends.
TEST(Program, FieldModeOpensDataCollectionWhichBlocksTheMenuAndGoesAtQuit)
{
    vavtest::SimulatedDongle dongle;
    ProgramRun run;
    run.environment().insert("VAV_CONNECT_FIELD_MODE", "");
    const QString results = run.scratch() + "/results";
    run.environment().insert("VAV_CONNECT_COLLECTION_RESULTS_DIR", results);
    ASSERT_TRUE(startPairedAndConnected(run, dongle));

    // From the bottom: Quit, Check for Updates..., About, Vav Support, the
    // Guides submenu, then "Gesture Data Collection...".
    chooseFromTrayMenuBottom(run, 6);
    ASSERT_TRUE(shelltest::eventually([&] { return !run.windows(300, 4000).isEmpty(); }, 20s))
        << run.output().toStdString();
    const QString window = run.windows(300, 4000).first();
    ProgramRun::screenshotOnceDrawn("e2e-data-collection", {640, 512});

    // While it is open only About, Vav Support and Quit are enabled.
    chooseFromTrayMenuBottom(run, 3, "e2e-tray-menu-data-collection");
    expectPlaceholderPageBox(run, "/hc/en-us/");

    // "Start the protocol", at the bottom right of the 520 x 560 window:
    // the first records, and the armband's streams turned on.
    const auto streaming = [](const std::string& line) {
        return line.rfind("MODE 0 ", 0) == 0 && line.find(" emg=3") != std::string::npos;
    };
    bool started = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        e2e::runTool("xdotool", {"windowactivate", "--sync", window});
        e2e::runTool("xdotool", {"mousemove", "--window", window, "436", "466", "click", "1"});
        started = dongle.waitForLine(streaming, 5s).has_value();
    }
    ASSERT_TRUE(started) << dongleLog(dongle);

    // The window manager's close: asked, and Cancel (Escape) keeps it.
    shelltest::x11::sendDeleteWindow(window.toULong());
    ASSERT_TRUE(waitForBox(run)) << run.output().toStdString();
    screenshotOfBox(run, "e2e-data-collection-unsaved");
    pressOnBox(run, "Escape");
    EXPECT_TRUE(run.windows(300, 4000).contains(window)) << "Cancel keeps the window";

    // Quit: asked again, and Save (the default button) writes the file, then
    // the program ends.
    chooseFromTrayMenuBottom(run, 1);
    ASSERT_TRUE(waitForBox(run)) << run.output().toStdString();
    pressOnBox(run, "Return");
    EXPECT_EQ(run.waitForExit(20s), std::optional<int>(0)) << run.output().toStdString();
    const QStringList files = QDir(results).entryList({"*.json"}, QDir::Files);
    ASSERT_EQ(files.size(), 1) << run.output().toStdString();
    QFile file(QDir(results).filePath(files.front()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    EXPECT_TRUE(saved.contains("\"collector::StartDate\"")) << saved.left(400).toStdString();
    EXPECT_TRUE(saved.contains("\"collector::Emg\"")) << "the armband's streams";
}

// The firmware box's Cancel resets the hub, and every armband comes back as
// a new object that starts in its defaults: the streams the data-collection
// window asks for are on the armband again once it has reconnected.
TEST(Program, AfterAHubResetTheDataCollectionStreamsComeBack)
{
    vavtest::SimulatedDongle dongle({"--armbands", "2"});
    ProgramRun run;
    run.environment().insert("VAV_CONNECT_FIELD_MODE", "");
    seedPairedArmband(run, dongle, 2);
    run.environment().insert("VAV_CONNECT_DONGLE_PORT", QString::fromStdString(dongle.port()));
    run.start();
    ASSERT_TRUE(ProgramRun::trayIconGeometry()) << run.output().toStdString();
    ASSERT_TRUE(connected(dongle, run));
    ASSERT_TRUE(dongle.waitForLine("CONNECTED 1", 20s)) << run.output().toStdString();

    // Gesture Data Collection..., then its "Stream armband data" switch at
    // the left of its footer.
    chooseFromTrayMenuBottom(run, 6);
    QStringList windows;
    ASSERT_TRUE(shelltest::eventually([&] { return !(windows = run.windows(300, 4000)).isEmpty(); }, 20s))
        << run.output().toStdString();
    const std::optional<QRect> area = ProgramRun::windowGeometry(windows.first());
    ASSERT_TRUE(area.has_value());
    ProgramRun::screenshotOnceDrawn("e2e-data-collection-streaming", area->center());
    e2e::runTool("xdotool", {"mousemove", "--sync", QString::number(area->left() + 40),
                             QString::number(area->bottom() - 24), "click", "1"});
    // The window's armband is the preferred one, either of the two.
    std::string streaming;
    ASSERT_TRUE(dongle.waitForLine(
        [&](const std::string& line) {
            for (const char* armband : {"0", "1"})
                if (line.rfind(std::string("MODE ") + armband + " emg=3 imu=3 classifier=0", 0) == 0)
                    streaming = armband;
            return !streaming.empty();
        },
        20s))
        << dongleLog(dongle);
    const std::string other = streaming == "0" ? "1" : "0";

    // The other armband comes back with a firmware too old: the box, whose
    // Cancel resets the hub.
    ASSERT_TRUE(dongle.command("firmware " + other + " 1.4.0"));
    ASSERT_TRUE(dongle.command("disconnect " + other));
    ASSERT_TRUE(waitForBox(run, 30s)) << run.output().toStdString();
    dongle.skipPending();
    pressOnBox(run, "Escape");
    ASSERT_TRUE(dongle.waitForLine("CONNECTED " + streaming, 30s)) << run.output().toStdString();
    EXPECT_TRUE(dongle.waitForLine("MODE " + streaming + " emg=3 imu=3 classifier=0", 20s)) << dongleLog(dongle);

    // Quit asks about the window's unsaved records: Discard.
    chooseFromTrayMenuBottom(run, 1);
    ASSERT_TRUE(waitForBox(run)) << run.output().toStdString();
    pressOnBox(run, "alt+d");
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
    // Another user's programs are refused, each with the same line in the
    // log, which holds it ten times a minute; this user's client streams on.
    if (::geteuid() == 0) {
        for (int i = 0; i < 12; ++i) {
            const servertest::OtherUserAnswer other = servertest::upgradeAsUser(10138, 65534);
            ASSERT_TRUE(other.connected);
            EXPECT_EQ(other.status(), 403) << other.bytes;
            EXPECT_EQ(other.body(), "the SDK serves only the programs of the user who started this Vez Urezora");
        }
        const QByteArray refusal = "SDK server: refused a client of uid 65534: the SDK serves only the programs of "
                                   "the user who started this Vez Urezora";
        EXPECT_TRUE(shelltest::eventually([&] { return run.output().count(refusal) >= 10; }, 10s));
        EXPECT_EQ(run.output().count(refusal), 10) << run.output().toStdString();
    }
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

// A hub reset after the first (here Try Again once the dongle is plugged
// in) sets the new hub up as the first did: the SDK server hears it, so a
// client gets the armband's events.
TEST(Program, TryAgainWithTheDonglePluggedInServesSdkClients)
{
    vavtest::SimulatedDongle dongle;
    ProgramRun run;
    seedPairedArmband(run, dongle);
    const QString port = run.scratch() + "/dongle";
    run.environment().insert("VAV_CONNECT_DONGLE_PORT", port);
    run.start();
    ASSERT_TRUE(waitForBox(run)) << run.output().toStdString();
    // Plugged in: the port appears.
    ASSERT_TRUE(QFile::link(QString::fromStdString(dongle.port()), port));
    pressOnBox(run, "Return"); // "Try Again", the default
    ASSERT_TRUE(connected(dongle, run));

    servertest::RawWebSocketClient client(10138);
    ASSERT_TRUE(client.connected());
    ASSERT_EQ(client.upgrade("/vav/3?appid=org.example.client"), 101);
    std::string seen;
    bool told = false;
    QElapsedTimer reading;
    reading.start();
    while (!told && reading.elapsed() < 10000) {
        const std::optional<std::string> text = client.readText(5s);
        if (!text)
            break;
        seen += *text + "\n";
        told = text->find("\"type\":\"connected\"") != std::string::npos;
    }
    EXPECT_TRUE(told) << seen << run.output().toStdString();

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

// A box of the start-up is open (one shown while the application is being
// built, the port's error box, the dongle box) when the session ends: the
// program ends within 3 s with the tray Quit's exit status, without waiting
// for anyone to press the box's button.
TEST(Program, TerminationEndsTheProgramWhileAStartUpBoxIsOpen)
{
    struct Case {
        const char* name;
        int signal;
    };
    for (const Case c : {Case{"box while building", SIGTERM}, Case{"port taken", SIGINT},
                         Case{"no dongle", SIGHUP}}) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        QTcpServer blocker;
        if (name == "port taken" && !blocker.listen(QHostAddress::LocalHost, 10138)) {
            ADD_FAILURE() << "port 10138 is in use by another program";
            continue;
        }
        vavtest::SimulatedDongle dongle;
        ProgramRun run;
        seedPairedArmband(run, dongle);
        if (name == "box while building") {
            // A listed connector that is gone: its error box comes while the
            // connectors are loaded, before the event loop runs.
            QSettings(run.settingsFile(), QSettings::IniFormat)
                .setValue("loadedCustomSchemes", QStringList{scriptsFolder(run) + "gone.vav"});
        }
        run.environment().insert("VAV_CONNECT_DONGLE_PORT", name == "no dongle"
                                                                ? run.scratch() + "/no-dongle-here"
                                                                : QString::fromStdString(dongle.port()));
        run.start();
        ASSERT_TRUE(waitForBox(run)) << run.output().toStdString();
        if (name == "box while building") {
            // The icon came first: the user sees that the program runs while
            // the box waits.
            EXPECT_EQ(ProgramRun::windowsNamed("Error loading connector").size(), 1);
            EXPECT_TRUE(ProgramRun::trayIconGeometry(5s).has_value()) << "no tray icon while the box waits";
            screenshotOfBox(run, "e2e-start-box-with-tray-icon");
        }
        ProgramRun::pause(500ms);
        ASSERT_EQ(::kill(static_cast<pid_t>(run.pid()), c.signal), 0);
        EXPECT_EQ(run.waitForExit(6s), std::optional<int>(0)) << run.output().toStdString();
        EXPECT_FALSE(run.crashed());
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

// A garbled settings file would be read as a first run and written over:
// it is kept beside the file and the user is told.
TEST(Program, AGarbledSettingsFileIsKeptAndSaid)
{
    ProgramRun run;
    run.environment().insert("VAV_CONNECT_DONGLE_PORT", run.scratch() + "/no-dongle-here");
    const QByteArray garbled = "applicationVersion=1.0.1\n[pairedOrvs\n\x01\x02\xff not a setting\n";
    QDir().mkpath(QFileInfo(run.settingsFile()).absolutePath());
    {
        QFile file(run.settingsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbled);
    }
    run.start();
    const QDir folder = QFileInfo(run.settingsFile()).dir();
    const QString pattern = QFileInfo(run.settingsFile()).fileName() + ".unreadable-*";
    EXPECT_TRUE(shelltest::eventually([&] { return !folder.entryList({pattern}, QDir::Files).isEmpty(); }, 20s))
        << run.output().toStdString();
    ASSERT_TRUE(waitForBox(run)) << run.output().toStdString();
    screenshotOfBox(run, "e2e-garbled-settings");
    const QStringList copies = folder.entryList({pattern}, QDir::Files);
    ASSERT_EQ(copies.size(), 1);
    QFile copy(folder.filePath(copies.front()));
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), garbled);
    EXPECT_TRUE(run.output().contains("could not be read")) << run.output().toStdString();
    ASSERT_EQ(::kill(static_cast<pid_t>(run.pid()), SIGTERM), 0);
    run.waitForExit(20s);
}

// What the installed list names is opened without waiting and read only when
// it is a regular file: a FIFO nobody writes and a link to /dev/zero are
// refused and forgotten, and start-up goes on to the tray.
TEST(Program, AFifoOrADeviceInTheConnectorListNeitherBlocksNorStays)
{
    vavtest::SimulatedDongle dongle;
    ProgramRun run;
    const QString scripts = run.scratch() + "/data/Virovov Labs/Vez Urezora/scripts/";
    QDir().mkpath(scripts);
    ASSERT_EQ(::mkfifo(QFile::encodeName(scripts + "fifo.vav").constData(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", QFile::encodeName(scripts + "zero.vav").constData()), 0);
    seedPairedArmband(run, dongle);
    {
        QSettings settings(run.settingsFile(), QSettings::IniFormat);
        settings.setValue("loadedCustomSchemes", QStringList{scripts + "fifo.vav", scripts + "zero.vav"});
    }
    run.environment().insert("VAV_CONNECT_DONGLE_PORT", QString::fromStdString(dongle.port()));
    run.start();
    // One error box per file, one after the other.
    for (int box = 0; box < 2; ++box) {
        ASSERT_TRUE(waitForBox(run)) << box << run.output().toStdString();
        if (box == 0)
            screenshotOfBox(run, "e2e-connector-not-a-regular-file");
        pressOnBox(run, "Return");
        shelltest::eventually([&] { return programBoxes(run).isEmpty(); }, 5s);
    }
    EXPECT_TRUE(ProgramRun::trayIconGeometry().has_value()) << run.output().toStdString();
    chooseFromTrayMenuBottom(run, 1);
    EXPECT_EQ(run.waitForExit(20s), std::optional<int>(0)) << run.output().toStdString();
    QSettings settings(run.settingsFile(), QSettings::IniFormat);
    EXPECT_TRUE(settings.value("loadedCustomSchemes").toStringList().isEmpty());
}

} // namespace

int main(int argc, char** argv)
{
    e2e::enterOwnNetwork(argc, argv);
    // As the program does: file names that are not valid UTF-8 pass
    // through QString (and QProcess's arguments) unchanged.
    installPathBytesCodec();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
