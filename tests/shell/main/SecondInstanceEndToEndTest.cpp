// The real program, twice: a running vez-urezora (ProgramHarness.h: the
// window harness with trayer and fresh folders, over the simulated dongle and
// the loopback server) and later starts of it handing connector files over.
// Each install question the running one asks is answered with Install, so the
// installed connectors show which paths arrived, and in what order.
#include "tests/shell/e2e/ProgramHarness.h"
#include "tests/shell/support/WindowTest.h"
#include "tests/support/LoopbackServer.h"
#include "tests/tools/support/SimulatedDongle.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using e2e::ProgramRun;
using shelltest::eventually;
using namespace std::chrono_literals;

bool writeFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// The SDK server's port is fixed (10138), and the machine may run other
// copies of the program (or other tests) that hold it: this process and all
// it starts get a network of their own, with only a loopback interface, and
// System V memory of their own (a killed program's block goes with them).
// Without the privilege for that, a user namespace of our own grants it
// (same ids). Runs before the first thread starts.
std::string enterPrivateNetwork()
{
    if (::unshare(CLONE_NEWNET | CLONE_NEWIPC) != 0) {
        const std::string uid = std::to_string(::getuid()), gid = std::to_string(::getgid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWIPC) != 0)
            return std::string("unshare: ") + std::strerror(errno);
        writeFile("/proc/self/setgroups", "deny");
        if (!writeFile("/proc/self/uid_map", uid + " " + uid + " 1\n") ||
            !writeFile("/proc/self/gid_map", gid + " " + gid + " 1\n"))
            return "cannot map the user namespace's ids";
    }
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const bool up = sock >= 0 && ::ioctl(sock, SIOCGIFFLAGS, &request) == 0 &&
                    (request.ifr_flags |= IFF_UP, ::ioctl(sock, SIOCSIFFLAGS, &request) == 0);
    const std::string error = up ? std::string() : std::string("loopback: ") + std::strerror(errno);
    if (sock >= 0)
        ::close(sock);
    return error;
}

// The program's message boxes: wider than its tray icon, far lower than its
// windows.
QStringList questions(const ProgramRun& run)
{
    return run.windows(0, 299);
}

class SecondInstanceEndToEndTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static const std::string error = enterPrivateNetwork();
        if (!error.empty())
            std::fprintf(stderr, "no private network (%s): port 10138 is shared with the machine\n", error.c_str());
    }

    void SetUp() override
    {
        for (const char* name : {"probe", "second", "third", "revived"})
            writeConnector(QString::fromLatin1(name));
        QDir(run.scratch()).mkdir(QStringLiteral("elsewhere"));
        run.environment().insert(QStringLiteral("VAV_CONNECT_DONGLE_PORT"), QString::fromStdString(dongle.port()));
        run.environment().insert(QStringLiteral("VAV_CONNECT_SERVICES_URL"), QString::fromStdString(services.url()));
        startProgram();
    }

    // A connector of its own id (one id installed twice would be a
    // replacement, with questions of its own).
    void writeConnector(const QString& name)
    {
        QFile file(run.scratch() + QLatin1Char('/') + name + QStringLiteral(".vav"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("scriptId = 'org.example.handoff.%1'\n"
                                  "scriptTitle = '%1'\n"
                                  "function onForegroundWindowChange(app, title)\n"
                                  "    return false\n"
                                  "end\n")
                       .arg(name)
                       .toUtf8());
    }
    QString file(const QString& name) const { return run.scratch() + QLatin1Char('/') + name; }

    void startProgram()
    {
        run.start();
        // Up once its hub has greeted the dongle, its icon is in trayer's
        // panel and start-up is through without a box (a port taken or no
        // dongle would show one).
        ASSERT_TRUE(dongle.waitForLine("RECEIVED get_connections", 30s).has_value());
        ASSERT_TRUE(ProgramRun::trayIconGeometry(30s).has_value());
        if (!noQuestionFor(2000ms)) {
            ProgramRun::screenshot(QStringLiteral("second-instance-startup"));
            FAIL() << "the program showed a box while starting; see second-instance-startup.png";
        }
        ASSERT_TRUE(run.running());
    }

    // A later start of the program in `folder` with `arguments`, left to run.
    QProcess& startSecond(const QStringList& arguments, const QString& folder)
    {
        seconds.push_back(std::make_unique<QProcess>());
        QProcess& second = *seconds.back();
        second.setProcessEnvironment(run.environment());
        second.setWorkingDirectory(folder);
        second.start(QStringLiteral(VAV_PROGRAM), arguments);
        EXPECT_TRUE(second.waitForStarted(10000));
        return second;
    }
    // Whether `second` exits with code 1 within `limit`.
    static bool exitsWithOne(QProcess& second, std::chrono::milliseconds limit = 5s)
    {
        eventually([&] { return second.state() == QProcess::NotRunning; }, limit);
        return second.state() == QProcess::NotRunning && second.exitStatus() == QProcess::NormalExit &&
               second.exitCode() == 1;
    }

    // Answers the next install question with Install (its default button).
    bool answerInstall()
    {
        QStringList open;
        if (!eventually([&] { return !(open = questions(run)).isEmpty(); }, 10s))
            return false;
        // A poll round and more with the question open: a path waiting
        // behind it must not bring up a second one.
        QElapsedTimer clock;
        clock.start();
        eventually([&] {
            mostQuestions = std::max(mostQuestions, questions(run).size());
            return clock.elapsed() > 1500;
        });
        if (mostQuestions == 1 && installed().isEmpty())
            ProgramRun::screenshot(QStringLiteral("second-instance-question"));
        e2e::runTool(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"), open.first()});
        e2e::runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("Return")});
        return eventually([&] { return !questions(run).contains(open.first()); }, 10s);
    }
    // No install question comes up for `span` (two poll rounds and more).
    bool noQuestionFor(std::chrono::milliseconds span)
    {
        return !eventually([&] { return !questions(run).isEmpty(); }, span);
    }

    // The installed connectors, in the order the program lists them.
    QStringList installed() const
    {
        QSettings settings(run.settingsFile(), QSettings::IniFormat);
        QStringList names;
        for (const QString& path : settings.value(QStringLiteral("loadedCustomSchemes")).toStringList())
            names << QFileInfo(path).fileName();
        return names;
    }

    vavtest::LoopbackServer services;
    vavtest::SimulatedDongle dongle;
    ProgramRun run;
    std::vector<std::unique_ptr<QProcess>> seconds;
    int mostQuestions = 0;
};

TEST_F(SecondInstanceEndToEndTest, LaterStartsHandTheirFilesOverAndExitWithOne)
{
    // None: no argument, nothing to hand over.
    QProcess& bare = startSecond({}, run.scratch());
    EXPECT_TRUE(exitsWithOne(bare));
    // It says why it ended at once.
    EXPECT_TRUE(bare.readAllStandardError().contains("Vez Urezora is already running"));
    EXPECT_TRUE(noQuestionFor(2500ms));

    // A relative path, resolved in the later start's folder; it exits
    // without waiting for the answer.
    QProcess& relative = startSecond({QStringLiteral("../probe.vav")}, file(QStringLiteral("elsewhere")));
    EXPECT_TRUE(exitsWithOne(relative));
    ASSERT_TRUE(answerInstall());
    EXPECT_TRUE(eventually([&] { return installed() == QStringList{QStringLiteral("probe.vav")}; }, 10s));

    // 300 bytes: refused with a line on stderr; the running one asks nothing.
    QProcess& tooLong = startSecond({file(QString(296 - run.scratch().size(), QLatin1Char('p')) + ".vav")},
                                    run.scratch());
    EXPECT_TRUE(exitsWithOne(tooLong));
    EXPECT_TRUE(tooLong.readAllStandardError().contains("at most 259 fit"));
    EXPECT_TRUE(noQuestionFor(2500ms));

    // Two in a row: one question after the other, never two at once.
    QProcess& first = startSecond({file(QStringLiteral("second.vav"))}, run.scratch());
    QProcess& second = startSecond({file(QStringLiteral("third.vav"))}, run.scratch());
    ASSERT_TRUE(answerInstall());
    ASSERT_TRUE(answerInstall());
    EXPECT_TRUE(exitsWithOne(first, 15s));
    EXPECT_TRUE(exitsWithOne(second, 15s));
    EXPECT_EQ(mostQuestions, 1);
    // Each goes to the top of the list as it is installed.
    EXPECT_TRUE(eventually([&] { return installed().size() == 3; }, 10s)) << installed().join(' ').toStdString();
    QStringList newest = installed().mid(0, 2);
    newest.sort();
    EXPECT_EQ(newest, (QStringList{QStringLiteral("second.vav"), QStringLiteral("third.vav")}));
    EXPECT_EQ(installed().value(2), QStringLiteral("probe.vav"));
    EXPECT_TRUE(run.running());
}

TEST_F(SecondInstanceEndToEndTest, AfterTheRunningOneIsKilledTheNextStartTakesOver)
{
    ::kill(static_cast<pid_t>(run.pid()), SIGKILL);
    ASSERT_TRUE(eventually([&] { return !run.running(); }, 10s));

    // The lock died with it; the block it left is taken over.
    startProgram();
    QProcess& later = startSecond({QStringLiteral("revived.vav")}, run.scratch());
    EXPECT_TRUE(exitsWithOne(later));
    ASSERT_TRUE(answerInstall());
    EXPECT_TRUE(eventually([&] { return installed() == QStringList{QStringLiteral("revived.vav")}; }, 10s));
    EXPECT_TRUE(run.running());
}

} // namespace

namespace {

// A session that ends sends SIGTERM: the program quits through its event
// loop, so the hand-off block goes with it (Qt removes a segment and its key
// file with the last detach) rather than staying behind for good once the
// session's runtime folder is gone.
TEST_F(SecondInstanceEndToEndTest, TheEndOfTheSessionQuitsThroughTheEventLoop)
{
    const QString keyFile = run.scratch() + QStringLiteral("/runtime/VavScriptsToLoad");
    ASSERT_TRUE(QFile::exists(keyFile));
    ::kill(static_cast<pid_t>(run.pid()), SIGTERM);
    EXPECT_EQ(run.waitForExit(10s), std::optional<int>(0));
    EXPECT_FALSE(QFile::exists(keyFile));

    // The lock went with it: the next start runs as the first again.
    startProgram();
}

} // namespace
