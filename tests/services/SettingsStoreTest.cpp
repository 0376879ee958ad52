// The settings file as the program opens it at start: a file that cannot be
// read is kept before anything writes over it, and a file that cannot be
// written is said.

#include "services/Preferences.h"
#include "services/SettingsStore.h"
#include "tests/services/StoreTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <random>
#include <string>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString settingsFile()
{
    return QSettings().fileName();
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeAll(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(bytes);
}

// The copies of unreadable files beside the settings file.
QStringList keptCopies()
{
    const QFileInfo info(settingsFile());
    return info.dir().entryList({info.fileName() + ".unreadable-*"}, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
}

class SettingsStoreTest : public ::testing::Test {
protected:
    SettingsStoreTest()
    {
        storetest::freshSettings();
        QFile::remove(settingsFile());
        QDir(settingsFile()).removeRecursively();
        for (const QString& copy : keptCopies())
            QFile::remove(QFileInfo(settingsFile()).dir().filePath(copy));
    }
    ~SettingsStoreTest() override
    {
        QDir(settingsFile()).removeRecursively();
    }
};

TEST_F(SettingsStoreTest, AGoodOrMissingFileIsNoProblem)
{
    {
        SettingsStore store;
        EXPECT_EQ(store.problem(), SettingsStore::Problem::None);
        EXPECT_TRUE(store.message().isEmpty());
    }
    QSettings().setValue("developerMode", true);
    SettingsStore store;
    EXPECT_EQ(store.problem(), SettingsStore::Problem::None);
    EXPECT_THAT(keptCopies(), ::testing::IsEmpty());
}

// Read as well as it goes, such a file would be written over with what was
// read of it at the first setting written.
TEST_F(SettingsStoreTest, AGarbledFileIsKeptBesideItBeforeAnythingIsWritten)
{
    const QByteArray garbled = "applicationVersion=1.0.1\n[paired\n\x01\x02 this is not a setting\xff\n";
    writeAll(settingsFile(), garbled);
    SettingsStore store;
    EXPECT_EQ(store.problem(), SettingsStore::Problem::Unreadable);
    ASSERT_EQ(keptCopies().size(), 1);
    const QString copy = QFileInfo(settingsFile()).dir().filePath(keptCopies().front());
    EXPECT_EQ(store.keptCopy(), copy);
    EXPECT_EQ(readAll(copy), garbled);
    EXPECT_TRUE(store.message().contains(copy)) << store.message().toStdString();
    EXPECT_TRUE(store.message().startsWith("The settings file " + settingsFile() + " could not be read."));

    Preferences::instance().setDeveloperMode(true);
    EXPECT_TRUE(Preferences::instance().developerMode());
    EXPECT_EQ(readAll(copy), garbled) << "the copy is the user's, never written";

    // A second start over the same (now readable) file finds nothing wrong.
    SettingsStore next;
    EXPECT_EQ(next.problem(), SettingsStore::Problem::None);
}

// Damage Qt reads past without an error (a NUL, a quote that is never
// closed and so swallows the lines after it) or only once every key is read
// (random bytes) is kept and said as a lost ']' is; a file cut at a line end
// is read as it stands. Once a setting is written the file is whole again,
// and the next start says nothing.
TEST_F(SettingsStoreTest, ADamagedFileIsKeptAndSaidOnceAndACleanOneIsRead)
{
    const QByteArray clean = "[General]\napplicationVersion=1.0.1\nname=\"Ana, Lab 2\"\n\n; a comment\n"
                             "[pairedOrvs]\n1\\name=\"Probe \\\"Vav\\\"\"\n";
    std::mt19937 random(53);
    QByteArray noise(64 * 1024, '\0');
    for (char& byte : noise)
        byte = static_cast<char>(random() & 0xff);
    struct Case {
        const char* label;
        QByteArray text;
        bool damaged;
    };
    const Case cases[] = {
        {"random 64 KiB", noise, true},
        {"NUL filled", QByteArray(4096, '\0'), true},
        {"a NUL within a value", QByteArray("[General]\napplicationVersion=1.0\0.1\n", 36), true},
        {"cut inside a quoted value", "[General]\napplicationVersion=1.0.1\nname=\"Ana, La", true},
        {"a lone quote line before [General]", "\"\n[General]\napplicationVersion=1.0.1\n", true},
        {"a lost ]", "[General\napplicationVersion=1.0.1\n", true},
        {"a clean file", clean, false},
        {"a clean file cut at a line end", "[General]\napplicationVersion=1.0.1\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QFile::remove(settingsFile());
        for (const QString& copy : keptCopies())
            QFile::remove(QFileInfo(settingsFile()).dir().filePath(copy));
        writeAll(settingsFile(), c.text);
        {
            SettingsStore store;
            if (!c.damaged) {
                EXPECT_EQ(store.problem(), SettingsStore::Problem::None) << store.message().toStdString();
                EXPECT_THAT(keptCopies(), ::testing::IsEmpty());
                EXPECT_EQ(QSettings().value("applicationVersion").toString(), "1.0.1");
                continue;
            }
            EXPECT_EQ(store.problem(), SettingsStore::Problem::Unreadable);
            ASSERT_EQ(keptCopies().size(), 1);
            const QString copy = QFileInfo(settingsFile()).dir().filePath(keptCopies().front());
            EXPECT_EQ(readAll(copy), c.text);
            EXPECT_TRUE(store.message().contains(copy)) << store.message().toStdString();
            QSettings().setValue("developerMode", true);
            QSettings().sync();
        }
        SettingsStore next;
        EXPECT_EQ(next.problem(), SettingsStore::Problem::None) << next.message().toStdString();
        EXPECT_EQ(keptCopies().size(), 1u) << "told once";
    }
}

// Something at the file's path that cannot be read as a file: said, with
// nothing to keep.
TEST_F(SettingsStoreTest, AFileThatCannotBeOpenedIsSaid)
{
    QDir().mkpath(settingsFile());
    SettingsStore store;
    EXPECT_EQ(store.problem(), SettingsStore::Problem::Unreadable);
    EXPECT_TRUE(store.keptCopy().isEmpty());
    EXPECT_EQ(store.message(), "The settings file " + settingsFile() + " could not be read. " +
                                   QCoreApplication::applicationName() + " starts with its default settings.");
}

// Runs the settings child's "check" as uid and gid 65534, for whom a file of
// root's with mode 0644 is read-only (for root nothing is); its output.
std::string checkAsAnotherUser()
{
    int out[2];
    if (::pipe(out) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        ::execl(VAV_SETTINGS_CHILD, VAV_SETTINGS_CHILD, "check", static_cast<char*>(nullptr));
        ::_exit(4);
    }
    ::close(out[1]);
    std::string output;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, std::size_t(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        output += "exit " + std::to_string(WEXITSTATUS(status));
    return output;
}

TEST_F(SettingsStoreTest, AFileThatCannotBeWrittenIsSaid)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to be another user";
    QSettings().setValue("developerMode", true);
    QSettings().sync();
    // Every folder on the way readable by the other user; the file stays root's.
    for (QDir dir = QFileInfo(settingsFile()).dir(); !dir.isRoot(); dir.cdUp()) {
        struct stat info {};
        if (::stat(QFile::encodeName(dir.path()).constData(), &info) == 0)
            ::chmod(QFile::encodeName(dir.path()).constData(), info.st_mode | 0755);
        if (dir.path() == QDir::tempPath())
            break;
    }
    ASSERT_EQ(::chmod(QFile::encodeName(settingsFile()).constData(), 0644), 0);
    EXPECT_EQ(checkAsAnotherUser(), "read-only\nThe settings file " + settingsFile().toStdString() +
                                        " cannot be written: changes to the settings will be lost when " +
                                        QCoreApplication::applicationName().toStdString() + " quits.\n");
}

} // namespace
