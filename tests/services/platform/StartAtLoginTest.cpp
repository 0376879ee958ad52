#include "services/platform/XdgStartAtLogin.h"
#include "tests/services/CoreTestApp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class StartAtLoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        coreTestApp();
        ASSERT_TRUE(config.isValid());
        setenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()).constData(), 1);
    }

    QString entryPath() const { return config.path() + QStringLiteral("/autostart/vez-urezora.desktop"); }
    QByteArray entryText() const
    {
        QFile file(entryPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void writeEntry(const QByteArray& text) const
    {
        QDir().mkpath(config.path() + QStringLiteral("/autostart"));
        QFile file(entryPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    QTemporaryDir config;
};

TEST_F(StartAtLoginTest, OffUntilSwitchedOnAndOffAgain)
{
    XdgStartAtLogin login(QStringLiteral("/opt/vez-urezora/vez-urezora"));
    EXPECT_EQ(login.quotedExecutablePath(), QStringLiteral("\"/opt/vez-urezora/vez-urezora\""));
    EXPECT_FALSE(login.startAtLoginEnabled());

    login.setStartAtLogin(true);
    EXPECT_TRUE(login.startAtLoginEnabled());
    EXPECT_EQ(entryText(), QByteArray("[Desktop Entry]\nType=Application\nName=Vez Urezora\n"
                                      "Exec=\"/opt/vez-urezora/vez-urezora\"\n"));
    EXPECT_TRUE(QDir(config.path() + QStringLiteral("/autostart")).entryList(QDir::Files | QDir::Hidden) ==
                QStringList{QStringLiteral("vez-urezora.desktop")})
        << "no temporary file is left behind";

    login.setStartAtLogin(true); // again: same entry
    EXPECT_TRUE(login.startAtLoginEnabled());

    login.setStartAtLogin(false);
    EXPECT_FALSE(login.startAtLoginEnabled());
    EXPECT_FALSE(QFile::exists(entryPath()));
    login.setStartAtLogin(false); // nothing to remove: silent
    EXPECT_FALSE(login.startAtLoginEnabled());
}

TEST_F(StartAtLoginTest, AMovedProgramCountsAsOffUntilSwitchedOnAgain)
{
    XdgStartAtLogin before(QStringLiteral("/home/u/old/vez-urezora"));
    before.setStartAtLogin(true);
    XdgStartAtLogin moved(QStringLiteral("/home/u/new/vez-urezora"));
    EXPECT_FALSE(moved.startAtLoginEnabled());
    moved.setStartAtLogin(true);
    EXPECT_TRUE(moved.startAtLoginEnabled());
    EXPECT_FALSE(before.startAtLoginEnabled());
}

TEST_F(StartAtLoginTest, AwkwardPathsAreEscapedAndReadBackExactly)
{
    const struct {
        const char* path;
        const char* exec;
    } rows[] = {
        {"/opt/Vez Urezora/vez-urezora", "\"/opt/Vez Urezora/vez-urezora\""},
        {"/home/u/$HOME/bin/vez", "\"/home/u/\\\\$HOME/bin/vez\""},
        {"/home/u/100%/vez", "\"/home/u/100%%/vez\""},
        {"/home/u/%f/vez", "\"/home/u/%%f/vez\""},
        {"/home/u/a\"b`c\\d/vez", "\"/home/u/a\\\\\"b\\\\`c\\\\\\\\d/vez\""},
        {"/home/u/tab\there/vez", "\"/home/u/tab\\there/vez\""},
        {"/home/u/\xc3\xa9t\xc3\xa9/vez", "\"/home/u/\xc3\xa9t\xc3\xa9/vez\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        XdgStartAtLogin login(QString::fromUtf8(row.path));
        login.setStartAtLogin(true);
        EXPECT_TRUE(entryText().contains("\nExec=" + QByteArray(row.exec) + "\n")) << entryText().constData();
        EXPECT_TRUE(login.startAtLoginEnabled());
        EXPECT_EQ(XdgStartAtLogin::quotedArgumentOfExec(XdgStartAtLogin::execValue(login.quotedExecutablePath())),
                  login.quotedExecutablePath());
    }
}

TEST_F(StartAtLoginTest, EntriesThatDoNotStartThisProgramAreOff)
{
    XdgStartAtLogin login(QStringLiteral("/opt/vez/vez-urezora"));
    const char* entries[] = {
        "[Desktop Entry]\nType=Application\nExec=\"/opt/vez/vez-urezora\"\nHidden=true\n",
        "[Desktop Entry]\nType=Application\nExec=/opt/vez/vez-urezora\n",                // not quoted
        "[Desktop Entry]\nType=Application\nExec=\"/opt/vez/vez-urezora\" --extra\n",     // more arguments
        "[Desktop Entry]\nType=Application\nExec=\"/opt/vez/vez-urezora\" %f\n",
        "[Desktop Entry]\nType=Application\nExec=\"/opt/vez/vez-$x\"\n",                  // unescaped $
        "[Other]\nExec=\"/opt/vez/vez-urezora\"\n",                                       // wrong group
        "",
    };
    for (const char* text : entries) {
        SCOPED_TRACE(text);
        writeEntry(text);
        EXPECT_FALSE(login.startAtLoginEnabled());
    }
    writeEntry("# kept by hand\n[Desktop Entry]\nName=Vez Urezora\nExec = \"/opt/vez/vez-urezora\"\nHidden=false\n"
               "[Desktop Action x]\nExec=other\n");
    EXPECT_TRUE(login.startAtLoginEnabled());

    // Switching on replaces a hidden entry.
    writeEntry("[Desktop Entry]\nType=Application\nExec=\"/opt/vez/vez-urezora\"\nHidden=true\n");
    login.setStartAtLogin(true);
    EXPECT_TRUE(login.startAtLoginEnabled());
}

TEST_F(StartAtLoginTest, UnwritableFolderFailsSilentlyAndReadsOff)
{
    // A file where the autostart folder should be: not even root can write there.
    QFile blocker(config.path() + QStringLiteral("/autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    XdgStartAtLogin login(QStringLiteral("/opt/vez/vez-urezora"));
    login.setStartAtLogin(true);
    EXPECT_FALSE(login.startAtLoginEnabled());
    login.setStartAtLogin(false);
    EXPECT_FALSE(login.startAtLoginEnabled());
}

TEST_F(StartAtLoginTest, FallsBackToHomeConfigWhenTheVariableIsUnset)
{
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    setenv("HOME", QFile::encodeName(home.path()).constData(), 1);
    unsetenv("XDG_CONFIG_HOME");
    XdgStartAtLogin login(QStringLiteral("/opt/vez/vez-urezora"));
    EXPECT_EQ(login.entryPath(), home.path() + QStringLiteral("/.config/autostart/vez-urezora.desktop"));
    login.setStartAtLogin(true);
    EXPECT_TRUE(QFile::exists(home.path() + QStringLiteral("/.config/autostart/vez-urezora.desktop")));
    EXPECT_TRUE(login.startAtLoginEnabled());
    setenv("HOME", oldHome.constData(), 1);
}

TEST_F(StartAtLoginTest, RunningProgramIsTheDefault)
{
    XdgStartAtLogin login;
    EXPECT_EQ(login.quotedExecutablePath(),
              QLatin1Char('"') + QCoreApplication::applicationFilePath() + QLatin1Char('"'));
}

} // namespace
