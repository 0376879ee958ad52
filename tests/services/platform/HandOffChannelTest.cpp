// The hand-off across processes: the shared memory block with its file lock,
// a real second start (the child program runs main's second-instance road),
// the block left behind by a killed instance, and the single-instance lock.
#include "services/InstallScriptPoller.h"
#include "services/platform/FileLock.h"
#include "services/platform/RuntimePaths.h"
#include "services/platform/SharedMemoryHandOffChannel.h"
#include "tests/services/CoreTestApp.h"
#include "tests/support/ScopedEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <cerrno>
#include <cstring>
#include <functional>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kBlock = IHandOffChannel::kBlockSize;

class HandOffProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        coreTestApp();
        ASSERT_TRUE(runtime.isValid());
        env = std::make_unique<vavtest::ScopedEnv>("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()).constData());
    }
    void TearDown() override
    {
        for (auto& child : children) {
            child->kill();
            child->waitForFinished(5000);
        }
    }

    // A second start in `workingDirectory` with `arguments`.
    QProcess& startSecond(const QStringList& arguments, const QString& workingDirectory = QString())
    {
        return start(QStringList{QStringLiteral("second")} + arguments, workingDirectory);
    }
    QProcess& start(const QStringList& arguments, const QString& workingDirectory = QString())
    {
        children.push_back(std::make_unique<QProcess>());
        QProcess& child = *children.back();
        if (!workingDirectory.isEmpty())
            child.setWorkingDirectory(workingDirectory);
        child.start(QStringLiteral(VAV_HANDOFF_CHILD), arguments);
        EXPECT_TRUE(child.waitForStarted(5000));
        return child;
    }
    // Runs the event loop (so the poller's timer and the children go on)
    // until `done` holds or `ms` have passed.
    static bool spinUntil(const std::function<bool()>& done, int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (!done() && clock.elapsed() < ms) {
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return done();
    }
    static bool exitedWithOne(QProcess& child, int ms)
    {
        spinUntil([&] { return child.state() == QProcess::NotRunning; }, ms);
        return child.state() == QProcess::NotRunning && child.exitStatus() == QProcess::NormalExit &&
               child.exitCode() == 1;
    }

    QTemporaryDir runtime;
    std::unique_ptr<vavtest::ScopedEnv> env;
    std::vector<std::unique_ptr<QProcess>> children;
};

TEST_F(HandOffProcessTest, ASecondStartHandsItsFileToThePoller)
{
    SharedMemoryHandOffChannel block;
    ASSERT_TRUE(block.createOrReclaim()) << block.errorString().toStdString();
    EXPECT_EQ(block.keyPath(), runtime.filePath(QStringLiteral("VavScriptsToLoad")));
    QStringList asked;
    InstallScriptPoller poller(&block, [&](const QString& path) { asked << path; });
    poller.start();

    QTemporaryDir work;
    const QString nonAscii = QStringLiteral("\u00dcbung \u043a\u043b\u044e\u0447.vav");
    const QString longName = QString(300, QLatin1Char('x')) + QStringLiteral(".vav");
    QDir(work.path()).mkdir(QStringLiteral("sub"));
    struct Case {
        const char* name;
        QStringList arguments;
        QString workingDirectory;
        QStringList expected;
        const char* stderrText;
    };
    const std::vector<Case> cases = {
        {"absolute path", {work.filePath(QStringLiteral("probe.vav"))}, QString(),
         {work.filePath(QStringLiteral("probe.vav"))}, nullptr},
        {"relative to the second start's folder", {QStringLiteral("probe.vav")}, work.filePath(QStringLiteral("sub")),
         {work.filePath(QStringLiteral("sub/probe.vav"))}, nullptr},
        {"outside ASCII", {nonAscii}, work.path(), {work.filePath(nonAscii)}, nullptr},
        {"no argument", {}, QString(), {}, nullptr},
        {"300 bytes", {work.filePath(longName)}, QString(), {}, "at most 259 fit"},
        {"300 bytes once made absolute", {longName}, work.path(), {}, "at most 259 fit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        QProcess& second = startSecond(c.arguments, c.workingDirectory);
        EXPECT_TRUE(exitedWithOne(second, 5000));
        spinUntil([&] { return asked.size() >= c.expected.size(); }, 3000);
        spinUntil([] { return false; }, c.expected.isEmpty() ? 1200 : 0); // a poll round that must find nothing
        EXPECT_EQ(asked, c.expected);
        const QByteArray err = second.readAllStandardError();
        if (c.stderrText) {
            EXPECT_TRUE(err.contains(c.stderrText)) << err.constData();
        }
        EXPECT_EQ(block.lock(), true);
        EXPECT_EQ(block.read(), QByteArray(kBlock, '\0'));
        block.unlock();
    }
}

TEST_F(HandOffProcessTest, TwoSecondStartsInARowAreAskedAboutOneAfterTheOther)
{
    SharedMemoryHandOffChannel block;
    ASSERT_TRUE(block.createOrReclaim());
    QStringList asked;
    int open = 0, mostOpen = 0;
    InstallScriptPoller poller(&block, [&](const QString& path) {
        asked << path;
        mostOpen = std::max(mostOpen, ++open);
        QEventLoop modal; // the question stays open a while
        QTimer::singleShot(1500, &modal, &QEventLoop::quit);
        modal.exec();
        --open;
    });
    poller.start();

    QProcess& first = startSecond({QStringLiteral("/tmp/one.vav")});
    QProcess& second = startSecond({QStringLiteral("/tmp/two.vav")});
    EXPECT_TRUE(spinUntil([&] { return asked.size() == 2 && open == 0; }, 8000));
    EXPECT_TRUE(exitedWithOne(first, 5000));
    EXPECT_TRUE(exitedWithOne(second, 5000));
    asked.sort();
    EXPECT_EQ(asked, (QStringList{QStringLiteral("/tmp/one.vav"), QStringLiteral("/tmp/two.vav")}));
    EXPECT_EQ(mostOpen, 1);
}

// A start during the running instance's own start-up, before its block exists.
TEST_F(HandOffProcessTest, ASecondStartWaitsForTheBlockToBeMade)
{
    QProcess& second = startSecond({QStringLiteral("/tmp/early.vav")});
    spinUntil([] { return false; }, 1500);
    ASSERT_EQ(second.state(), QProcess::Running);

    SharedMemoryHandOffChannel block;
    ASSERT_TRUE(block.createOrReclaim());
    QStringList asked;
    InstallScriptPoller poller(&block, [&](const QString& path) { asked << path; });
    poller.start();
    EXPECT_TRUE(exitedWithOne(second, 5000));
    EXPECT_TRUE(spinUntil([&] { return !asked.isEmpty(); }, 3000));
    EXPECT_EQ(asked, QStringList{QStringLiteral("/tmp/early.vav")});
}

// Ten seconds pass here: the writer's own limit, checked with a 2x margin.
TEST_F(HandOffProcessTest, ASecondStartWithoutARunningInstanceGivesUp)
{
    QElapsedTimer clock;
    clock.start();
    QProcess& second = startSecond({QStringLiteral("/tmp/probe.vav")});
    EXPECT_TRUE(exitedWithOne(second, 20000));
    EXPECT_GE(clock.elapsed(), 9000);
    EXPECT_TRUE(second.readAllStandardError().contains("did not take"));
}

TEST_F(HandOffProcessTest, ABlockLeftByAKilledInstanceIsTakenOverAndCleared)
{
    QProcess& killed = start({QStringLiteral("hold"), QStringLiteral("/tmp/lost.vav")});
    ASSERT_TRUE(spinUntil([&] { return killed.canReadLine(); }, 5000));
    ASSERT_EQ(killed.readLine(), QByteArray("ready\n"));
    ::kill(static_cast<pid_t>(killed.processId()), SIGKILL);
    ASSERT_TRUE(spinUntil([&] { return killed.state() == QProcess::NotRunning; }, 5000));

    // Qt removes the key file with the segment's last detach, which a killed
    // process never makes: the segment outlived its maker.
    ASSERT_TRUE(QFile::exists(runtime.filePath(QStringLiteral("VavScriptsToLoad"))));

    SharedMemoryHandOffChannel block;
    ASSERT_TRUE(block.createOrReclaim()) << block.errorString().toStdString();
    ASSERT_TRUE(block.lock());
    EXPECT_EQ(block.read(), QByteArray(kBlock, '\0')) << "the dead instance's path is dropped";
    block.unlock();

    QStringList asked;
    InstallScriptPoller poller(&block, [&](const QString& path) { asked << path; });
    poller.start();
    QProcess& second = startSecond({QStringLiteral("/tmp/probe.vav")});
    EXPECT_TRUE(exitedWithOne(second, 5000));
    EXPECT_TRUE(spinUntil([&] { return !asked.isEmpty(); }, 3000));
    EXPECT_EQ(asked, QStringList{QStringLiteral("/tmp/probe.vav")});
}

TEST_F(HandOffProcessTest, TheFileLockIsExclusiveAndDiesWithItsHolder)
{
    const QString path = perUserRuntimePath(QStringLiteral("VezUrezoraMutex"), QStringLiteral(".lock"));
    EXPECT_EQ(path, runtime.filePath(QStringLiteral("VezUrezoraMutex.lock")));

    QProcess& holder = start({QStringLiteral("lock"), path});
    ASSERT_TRUE(spinUntil([&] { return holder.canReadLine(); }, 5000));
    FileLock lock(path);
    EXPECT_EQ(lock.tryLock(), FileLock::Result::HeldElsewhere);
    ::kill(static_cast<pid_t>(holder.processId()), SIGKILL);
    ASSERT_TRUE(spinUntil([&] { return holder.state() == QProcess::NotRunning; }, 5000));
    EXPECT_EQ(lock.tryLock(), FileLock::Result::Acquired);

    FileLock again(path); // a second open in this same process is excluded too
    EXPECT_EQ(again.tryLock(), FileLock::Result::HeldElsewhere);
    lock.unlock();
    EXPECT_EQ(again.tryLock(), FileLock::Result::Acquired);

    FileLock nowhere(runtime.filePath(QStringLiteral("missing/VezUrezoraMutex.lock")));
    EXPECT_EQ(nowhere.tryLock(), FileLock::Result::Failed);
    EXPECT_TRUE(nowhere.errorString().contains(QStringLiteral("No such file"))) << nowhere.errorString().toStdString();
}

// Without a runtime folder, a private one in the user's own cache folder:
// nobody else can make it first. One that another user made in the shared
// temporary folder (where an earlier version looked) is not in the way.
TEST(RuntimePathsTest, FallsBackToAPrivateFolderOfTheUsersOwn)
{
    QTemporaryDir runtime;
    QTemporaryDir cache;
    QTemporaryDir temp;
    vavtest::ScopedEnv cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache.path()).constData());
    vavtest::ScopedEnv tmpdir("TMPDIR", QFile::encodeName(temp.path()).constData());
    const QByteArray planted = QFile::encodeName(temp.filePath(QStringLiteral("vez-urezora-") + QString::number(getuid())));
    ASSERT_EQ(::mkdir(planted.constData(), 0777), 0);
    if (getuid() == 0) {
        ASSERT_EQ(::chown(planted.constData(), 65534, 65534), 0);
    }
    const QString program = cache.filePath(QStringLiteral("vez-urezora"));
    const QByteArray runtimePath = QFile::encodeName(runtime.path());
    struct Case {
        const char* runtime;
        bool inRuntime;
    };
    const std::vector<Case> cases = {
        {runtimePath.constData(), true},
        {nullptr, false},
        {"", false},
        {"/nonexistent/run", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runtime ? c.runtime : "(unset)");
        const QByteArray copy = c.runtime ? QByteArray(c.runtime) : QByteArray();
        vavtest::ScopedEnv env("XDG_RUNTIME_DIR", c.runtime ? copy.constData() : nullptr);
        QString error;
        const QString path = perUserRuntimePath(QStringLiteral("VezUrezoraMutex"), QStringLiteral(".lock"), &error);
        EXPECT_EQ(error, QString());
        if (c.inRuntime) {
            EXPECT_EQ(path, runtime.filePath(QStringLiteral("VezUrezoraMutex.lock")));
            continue;
        }
        // Per machine: the lock and the block are, and homes can be shared.
        const QString folder = QFileInfo(path).path();
        EXPECT_EQ(QFileInfo(folder).path(), program);
        EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QStringLiteral("runtime-"))) << folder.toStdString();
        EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("VezUrezoraMutex.lock"));
        for (const QString& made : {program, folder}) {
            struct stat info = {};
            ASSERT_EQ(::lstat(QFile::encodeName(made).constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0700u) << made.toStdString();
        }
        // A lock taken there excludes the next start: it hands over.
        FileLock first(path);
        EXPECT_EQ(first.tryLock(), FileLock::Result::Acquired);
        FileLock second(perUserRuntimePath(QStringLiteral("VezUrezoraMutex"), QStringLiteral(".lock")));
        EXPECT_EQ(second.tryLock(), FileLock::Result::HeldElsewhere);
    }
}

// Something in the fallback folder's place (another user's folder where a
// shared home lets them, a link, a file, a folder open to others): anything
// but a folder of this user's with mode 0700 is refused, and the caller is
// told why.
TEST(RuntimePathsTest, AFallbackFolderThatIsNotPrivatelyOursIsRefused)
{
    vavtest::ScopedEnv env("XDG_RUNTIME_DIR", nullptr);
    QTemporaryDir target;
    struct Case {
        const char* name;
        std::function<bool(const QByteArray& folder)> plant;
        const char* why;
    };
    const std::vector<Case> cases = {
        {"open to others", [](const QByteArray& f) { return ::mkdir(f.constData(), 0777) == 0 && ::chmod(f.constData(), 0777) == 0; },
         "has mode 0777, not 0700"},
        {"readable by the group", [](const QByteArray& f) { return ::mkdir(f.constData(), 0750) == 0; },
         "has mode 0750, not 0700"},
        {"a link to a private folder",
         [&](const QByteArray& f) { return ::symlink(QFile::encodeName(target.path()).constData(), f.constData()) == 0; },
         "not a folder"},
        {"a file", [](const QByteArray& f) { return QFile(QFile::decodeName(f)).open(QIODevice::WriteOnly); },
         "not a folder"},
        {"another user's", [](const QByteArray& f) { return ::mkdir(f.constData(), 0700) == 0 && ::chown(f.constData(), 65534, 65534) == 0; },
         "belongs to another user (uid 65534)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir cache;
        vavtest::ScopedEnv cacheHome("XDG_CACHE_HOME", QFile::encodeName(cache.path()).constData());
        const QString folder = cache.filePath(QStringLiteral("vez-urezora"));
        if (!c.plant(QFile::encodeName(folder))) {
            ASSERT_NE(getuid(), 0u) << "cannot set up the case";
            continue; // only the superuser can give a folder away
        }
        QString error;
        EXPECT_EQ(perUserRuntimePath(QStringLiteral("VavScriptsToLoad"), QString(), &error), QString());
        EXPECT_TRUE(error.startsWith(folder + QStringLiteral(": "))) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.why))) << error.toStdString();

        // The channel made on the refused default fails with that reason.
        SharedMemoryHandOffChannel channel;
        EXPECT_FALSE(channel.createOrReclaim());
        EXPECT_FALSE(channel.attach());
        EXPECT_EQ(channel.errorString(), error);
    }
}

// A lock file that another user made (they could hold its lock for ever) or
// that is no regular file is not used.
TEST(FileLockTest, ALockFileThatIsNotOursIsRefused)
{
    QTemporaryDir runtime;
    const QString foreign = runtime.filePath(QStringLiteral("foreign.lock"));
    {
        QFile file(foreign);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString fifo = runtime.filePath(QStringLiteral("fifo.lock"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case {
        QString path;
        const char* why;
    };
    std::vector<Case> cases = {{fifo, "not a regular file"}};
    if (::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0)
        cases.push_back({foreign, "belongs to another user (uid 65534)"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        FileLock lock(c.path);
        EXPECT_EQ(lock.tryLock(), FileLock::Result::Failed);
        EXPECT_TRUE(lock.errorString().contains(QLatin1String(c.why))) << lock.errorString().toStdString();
        EXPECT_FALSE(lock.isLocked());
    }
}

// A segment that another user made under our key (open to everyone, so
// Qt attaches to it) is neither taken over nor written to.
TEST_F(HandOffProcessTest, ASegmentOfAnotherUserUnderOurKeyIsRefused)
{
    const QString keyPath = runtime.filePath(QStringLiteral("VavScriptsToLoad"));
    {
        QFile keyFile(keyPath);
        ASSERT_TRUE(keyFile.open(QIODevice::WriteOnly));
    }
    const key_t key = ::ftok(QFile::encodeName(keyPath).constData(), 'Q');
    ASSERT_NE(key, -1);
    const int id = ::shmget(key, kBlock, IPC_CREAT | IPC_EXCL | 0666);
    ASSERT_NE(id, -1) << std::strerror(errno);
    struct shmid_ds info = {};
    ASSERT_EQ(::shmctl(id, IPC_STAT, &info), 0);
    // Its owner gives it away: as made by another user, only that one is
    // not also its maker.
    info.shm_perm.uid = 65534;
    ASSERT_EQ(::shmctl(id, IPC_SET, &info), 0) << std::strerror(errno);

    {
        SharedMemoryHandOffChannel running;
        EXPECT_FALSE(running.createOrReclaim());
        EXPECT_TRUE(running.errorString().contains(QStringLiteral("belongs to another user (uid 65534"))) << running.errorString().toStdString();
        EXPECT_FALSE(running.isAttached());
        SharedMemoryHandOffChannel second;
        EXPECT_FALSE(second.lock());
        EXPECT_FALSE(second.isAttached());
    }
    ::shmctl(id, IPC_RMID, nullptr);
}

} // namespace
