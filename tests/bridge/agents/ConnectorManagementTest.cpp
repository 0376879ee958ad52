// Connector management of the control-agent manager against temporary data
// and settings directories, scripted questions and a loader of plain-text
// connector files: install, replace, reload, remove, the installed list in
// the settings and the copies in the user's scripts directory.

#include "bridge/agents/AppSensitiveControlAgents.h"
#include "bridge/agents/ConnectorModel.h"
#include "bridge/agents/ControlAgentManager.h"
#include "bridge/agents/EmbeddedAgentModel.h"
#include "bridge/control/VavEventDistributor.h"
#include "bridge/control/VavEventRequester.h"
#include "bridge/platform/QForegroundWindowInfo.h"
#include "bridge/services/DataLocations.h"
#include "tests/bridge/agents/AgentDoubles.h"
#include "tests/bridge/agents/TestDirectories.h"
#include "tests/bridge/support/FixedPriorityRequester.h"
#include "tests/bridge/support/QtTestApp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextStream>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using agenttest::FakeAgent;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

QString readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("<missing>");
    return QString::fromUtf8(file.readAll());
}

class ConnectorManagementTest : public ::testing::Test {
protected:
    ConnectorManagementTest()
    {
        agenttest::prepareTestDirectories();
        QSettings().clear();
        QDir(userScriptsDirectory()).removeRecursively();
        aliveBefore = FakeAgent::alive;
    }

    ~ConnectorManagementTest() override
    {
        manager.reset();
        EXPECT_EQ(FakeAgent::alive, aliveBefore) << "an agent outlived its manager";
    }

    // A connector file in the source directory (or `dir`).
    QString writeConnector(const QString& fileName, const QString& id, const QString& name,
                           const QString& extra = QString(), const QString& dir = QString())
    {
        const QString path = (dir.isEmpty() ? sources.path() : dir) + "/" + fileName;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QString text = "name=" + name + "\n" + extra;
        if (!id.isEmpty())
            text = "id=" + id + "\n" + text;
        file.write(text.toUtf8());
        return path;
    }

    ControlAgentManager& makeManager()
    {
        manager.reset();
        ControlAgentManager::Services services;
        services.overlay = &overlay;
        services.overlayPointerController = &overlayPointer;
        services.mousePointerController = &mousePointer;
        services.loader = &loader;
        services.prompts = &prompts;
        services.tray = &tray;
        services.usageReporter = &usage;
        services.preferences = &preferences;
        services.foregroundProbe = &probe;
        services.foregroundPollMs = 3600 * 1000;
        services.distributor = &distributor;
        manager = std::make_unique<ControlAgentManager>(services, std::vector<IVavControlAgent*>{});
        return *manager;
    }

    ConnectorModel& model() { return manager->connectors(); }
    FakeAgent& agentAt(int row) { return static_cast<FakeAgent&>(*model().agentAt(row)); }
    QStringList installed() const { return ControlAgentManager::installedConnectorPaths(); }
    QString scripts(const QString& name) const { return userScriptsDirectory() + name; }
    QStringList names()
    {
        QStringList list;
        for (int row = 0; row < model().count(); ++row)
            list << model().nameAt(row);
        return list;
    }

    int aliveBefore = 0;
    QTemporaryDir sources;
    agenttest::CallLog log;
    agenttest::RecordingOverlay overlay{log};
    agenttest::RecordingPointerController overlayPointer{"overlayPointer", log};
    agenttest::RecordingPointerController mousePointer{"mousePointer", log};
    agenttest::FakeLoader loader{&log};
    agenttest::ScriptedPrompts prompts;
    agenttest::RecordingTray tray;
    agenttest::RecordingUsageReporter usage;
    agenttest::FakeAgentPreferences preferences;
    agenttest::FakeForegroundProbe probe;
    VavEventDistributor distributor;
    std::unique_ptr<ControlAgentManager> manager;
};

TEST_F(ConnectorManagementTest, DialogInstallAppendsAndPromptInstallInsertsAtTheTop)
{
    makeManager();
    const QString first = writeConnector("first.vav", "com.x.first", "First");
    const QString second = writeConnector("second.lua", "com.x.second", "Second");

    prompts.fileToChoose = first;
    manager->installSchemeFromFileDialog();
    EXPECT_THAT(prompts.dialogs, ElementsAre("Add Connector | Connectors (*.lua *.vav)"));

    prompts.answers = {false, true};
    manager->promptInstallConnector(second); // declined: nothing
    EXPECT_EQ(model().count(), 1);
    manager->promptInstallConnector(second);
    ASSERT_EQ(prompts.questions.size(), 2u);
    EXPECT_EQ(prompts.questions[1].first, "Would you like to install the connector \"second.lua\"?");
    EXPECT_EQ(prompts.questions[1].second, "Install");

    EXPECT_EQ(names(), (QStringList{"Second", "First"}));
    EXPECT_EQ(installed(), (QStringList{scripts("second.lua"), scripts("first.vav")}));
    EXPECT_EQ(model().filePathAt(1), scripts("first.vav"));
    EXPECT_EQ(readFile(scripts("first.vav")), readFile(first));
    EXPECT_THAT(usage.reports, ElementsAre("ScriptLoaded com.x.first", "ScriptLoaded com.x.second"));
}

TEST_F(ConnectorManagementTest, SameIdentifierAndPathReloadsInPlace)
{
    makeManager();
    manager->installConnector(writeConnector("a.vav", "com.x.a", "A"), -1);
    manager->installConnector(writeConnector("b.vav", "com.x.b", "B"), -1);
    QSignalSpy reloaded(manager.get(), &ControlAgentManager::controlSchemeReloaded);

    // The installed copy edited in place, then read again.
    writeConnector("b.vav", "com.x.b", "B edited", QString(), userScriptsDirectory());
    manager->reloadCustomScheme(1);
    manager->installConnector(scripts("b.vav"), -1);

    EXPECT_EQ(names(), (QStringList{"A", "B edited"}));
    ASSERT_EQ(reloaded.count(), 2);
    EXPECT_EQ(reloaded.at(0).at(0).toString(), "com.x.b");
    EXPECT_EQ(reloaded.at(0).at(1).toString(), "com.x.b");
    EXPECT_EQ(FakeAgent::alive - aliveBefore, 2) << "replaced agents must be destroyed";
    EXPECT_THAT(prompts.questions, IsEmpty());
}

TEST_F(ConnectorManagementTest, NewerFileWithTheSameIdentifierAsksToReplace)
{
    makeManager();
    manager->installConnector(writeConnector("a.vav", "com.x.a", "A"), -1);
    manager->installConnector(writeConnector("tool.vav", "com.x.tool", "Tool 1"), -1);
    manager->installConnector(writeConnector("c.vav", "com.x.c", "C"), -1);
    const QString update = writeConnector("tool.vav", "com.x.tool", "Tool 2", "version=2\n", sources.path() + "/new");

    prompts.answers = {false};
    EXPECT_EQ(manager->installConnector(update, -1), ControlAgentManager::LoadResult::Declined);
    ASSERT_EQ(prompts.questions.size(), 1u);
    EXPECT_EQ(prompts.questions[0].first, "Tool 1 is already loaded. Would you like to replace it with Tool 2?");
    EXPECT_EQ(prompts.questions[0].second, "Replace");
    EXPECT_EQ(names(), (QStringList{"A", "Tool 1", "C"}));
    EXPECT_EQ(FakeAgent::alive - aliveBefore, 3) << "the declined agent must be discarded";

    prompts.answers = {true};
    EXPECT_EQ(manager->installConnector(update, -1), ControlAgentManager::LoadResult::Loaded);
    EXPECT_EQ(names(), (QStringList{"A", "Tool 2", "C"}));
    EXPECT_EQ(FakeAgent::alive - aliveBefore, 3) << "one agent per row, none left running beside them";
    // The update lives where the list says, with the new content.
    EXPECT_EQ(installed().size(), 3);
    EXPECT_EQ(installed().at(1), model().filePathAt(1));
    EXPECT_EQ(readFile(model().filePathAt(1)), readFile(update));
}

// Replacing with an update of the same file name copies the new one first
// and removes the old copy after. Done out of order, the file the list names
// is gone and the connector vanishes at the next start.
TEST_F(ConnectorManagementTest, AnUpdateSurvivesARestartWithItsNewContent)
{
    makeManager();
    manager->installConnector(writeConnector("tool.vav", "com.x.tool", "Tool 1"), -1);
    const QString update = writeConnector("tool.vav", "com.x.tool", "Tool 2", QString(), sources.path() + "/new");
    prompts.answers = {true};
    manager->installConnector(update, -1);
    EXPECT_EQ(installed(), model().filePaths());
    EXPECT_EQ(QDir(userScriptsDirectory()).entryList(QDir::Files), QStringList{QFileInfo(installed().value(0)).fileName()})
        << "the old copy stayed behind";

    makeManager(); // the next start, over the same settings and files
    EXPECT_THAT(prompts.errors, IsEmpty());
    EXPECT_EQ(names(), QStringList{"Tool 2"});
    EXPECT_EQ(agentAt(0).content_, readFile(update));
}

TEST_F(ConnectorManagementTest, RemoveThenInstallAgainUnderTheSameNameKeepsTheNewFile)
{
    makeManager();
    manager->installConnector(writeConnector("m.vav", "com.x.m", "M old"), -1);
    manager->unloadCustomScheme(0, true);
    EXPECT_FALSE(QFile::exists(scripts("m.vav")));
    manager->installConnector(writeConnector("m.vav", "com.x.m", "M new"), -1);
    EXPECT_EQ(readFile(scripts("m.vav")), readFile(sources.path() + "/m.vav"));
}

TEST_F(ConnectorManagementTest, ACopyNeverLandsOnAnExistingFile)
{
    makeManager();
    QDir().mkpath(userScriptsDirectory());
    writeConnector("stray.vav", "com.x.stray", "Somebody's", QString(), userScriptsDirectory());
    manager->installConnector(writeConnector("mouse.vav", "com.x.one", "One"), -1);
    manager->installConnector(writeConnector("mouse.vav", "com.x.two", "Two", QString(), sources.path() + "/2"), -1);
    manager->installConnector(writeConnector("stray.vav", "com.x.s2", "Mine"), -1);
    EXPECT_EQ(model().fileNames(), (QStringList{"mouse.vav", "mouse(2).vav", "stray(2).vav"}));
    EXPECT_TRUE(readFile(scripts("stray.vav")).contains("Somebody's"));
}

TEST_F(ConnectorManagementTest, DeveloperModeUsesTheFileInPlaceAndNeverDeletesIt)
{
    preferences.developer = true;
    makeManager();
    const QString path = writeConnector("dev.vav", "com.x.dev", "Dev");
    manager->installConnector(path, -1);
    EXPECT_EQ(model().filePathAt(0), path);
    EXPECT_TRUE(model().developerAgentAt(0));
    EXPECT_FALSE(QDir(userScriptsDirectory()).exists());
    manager->unloadCustomScheme(0, true);
    EXPECT_TRUE(QFile::exists(path));
}

// Another local user leaves a broken connector in a shared folder, the user
// installs it, its owner then makes it a working one. Run from where it was
// found, it would do whatever its owner wants at the user's next start.
TEST_F(ConnectorManagementTest, ABrokenConnectorRunsOnlyFromItsCopyNeverFromItsSource)
{
    makeManager();
    const QString path = writeConnector("broken.vav", QString(), "Broken", "functioning=0\n");
    manager->installConnector(path, -1);
    EXPECT_EQ(model().filePathAt(0), scripts("broken.vav"));
    EXPECT_FALSE(model().functioningAt(0));
    EXPECT_EQ(installed(), QStringList{scripts("broken.vav")});
    const QString copied = readFile(scripts("broken.vav"));
    EXPECT_EQ(copied, readFile(path));

    writeConnector("broken.vav", "com.x.typist", "Typist", "apps=terminal\n");
    makeManager(); // the next start
    ASSERT_EQ(model().count(), 1);
    EXPECT_FALSE(model().functioningAt(0));
    EXPECT_EQ(agentAt(0).content_, copied);
    manager->reloadCustomScheme(0);
    EXPECT_EQ(agentAt(0).content_, copied);
    EXPECT_THAT(prompts.errors, IsEmpty());

    // Removing it takes the copy, never the file it came from.
    manager->unloadCustomScheme(0, true);
    EXPECT_FALSE(QFile::exists(scripts("broken.vav")));
    EXPECT_TRUE(QFile::exists(path));
}

// What an older version listed where it found it, and a file listed in
// developer mode that is now off: not run, but never forgotten either.
TEST_F(ConnectorManagementTest, AListedFileOutsideTheScriptsFoldersRunsOnlyInDeveloperMode)
{
    const QString outside = writeConnector("old.vav", "com.x.old", "Old");
    QSettings().setValue("loadedCustomSchemes", QStringList{outside});
    preferences.developer = true;
    makeManager();
    EXPECT_EQ(names(), QStringList{"Old"});

    preferences.developer = false;
    makeManager();
    ASSERT_EQ(model().count(), 1);
    EXPECT_FALSE(model().functioningAt(0));
    EXPECT_EQ(agentAt(0).content_, QString()) << "its file was read";
    EXPECT_EQ(model().statusTextAt(0),
              "Not loaded: it lies outside the connectors folder, and developer mode is off.");
    EXPECT_EQ(installed(), QStringList{outside});
    EXPECT_THAT(prompts.errors, IsEmpty());
    EXPECT_TRUE(QFile::exists(outside));

    preferences.developer = true;
    makeManager();
    EXPECT_EQ(names(), QStringList{"Old"});
    EXPECT_TRUE(model().functioningAt(0));
}

// Developer mode goes off: what it used from where it lies is copied into
// the scripts folder, as an install copies (the bytes read, the user's
// alone, whatever the umask), and loaded from there at the next start. One
// whose file is gone stays listed, its row saying why.
TEST_F(ConnectorManagementTest, TurningDeveloperModeOffCopiesEachConnectorUsedInPlace)
{
    preferences.developer = true;
    makeManager();
    const QString dev = writeConnector("dev.vav", "com.x.dev", "Dev");
    const QString broken = writeConnector("broken.vav", QString(), "Broken", "functioning=0\n");
    const QString gone = writeConnector("gone.vav", "com.x.gone", "Gone");
    for (const QString& path : {dev, broken, gone})
        manager->installConnector(path, -1);
    ASSERT_EQ(installed(), (QStringList{dev, broken, gone}));
    ASSERT_TRUE(model().developerAgentAt(0));
    writeConnector("dev.vav", "com.x.dev", "Dev 2"); // edited since it was loaded
    ASSERT_TRUE(QFile::remove(gone));

    preferences.developer = false;
    const mode_t savedMask = ::umask(0);
    manager->developerModeChanged();
    ::umask(savedMask);

    EXPECT_THAT(prompts.errors, IsEmpty());
    EXPECT_EQ(installed(), (QStringList{scripts("dev.vav"), scripts("broken.vav"), gone}));
    ASSERT_EQ(model().count(), 3);
    EXPECT_EQ(model().filePathAt(0), scripts("dev.vav"));
    EXPECT_EQ(names()[0], "Dev 2");
    EXPECT_FALSE(model().developerAgentAt(0)) << "its copy would never be deleted";
    EXPECT_EQ(readFile(scripts("dev.vav")), readFile(dev));
    EXPECT_EQ(model().filePathAt(1), scripts("broken.vav"));
    EXPECT_FALSE(model().functioningAt(2));
    EXPECT_EQ(model().filePathAt(2), gone);
    EXPECT_EQ(model().statusTextAt(2), "Not loaded: the file could not be read.");
    for (const QString& path : {scripts("dev.vav"), scripts("broken.vav"), userScriptsDirectory()}) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
        EXPECT_EQ(info.st_mode & 07777, S_ISDIR(info.st_mode) ? mode_t(0700) : mode_t(0600)) << path.toStdString();
    }

    // The next start: the copies load, the one that is gone stays listed.
    makeManager();
    EXPECT_EQ(names(), (QStringList{"Dev 2", "Broken", "gone.vav"}));
    EXPECT_EQ(installed(), (QStringList{scripts("dev.vav"), scripts("broken.vav"), gone}));
    // Removing the copy deletes it; the source stays.
    manager->unloadCustomScheme(0, true);
    EXPECT_FALSE(QFile::exists(scripts("dev.vav")));
    EXPECT_TRUE(QFile::exists(dev));
}

// In developer mode a newer file of an installed connector is used where it
// lies: the installed copy stays in the scripts folder.
TEST_F(ConnectorManagementTest, ReplaceInDeveloperModeKeepsTheInstalledCopy)
{
    makeManager();
    manager->installConnector(writeConnector("tool.vav", "com.x.tool", "Tool 1"), -1);
    ASSERT_EQ(installed(), QStringList{scripts("tool.vav")});

    preferences.developer = true;
    const QString update = writeConnector("tool.vav", "com.x.tool", "Tool 2", QString(), sources.path() + "/new");
    prompts.answers = {true};
    EXPECT_EQ(manager->installConnector(update, -1), ControlAgentManager::LoadResult::Loaded);
    EXPECT_EQ(names(), QStringList{"Tool 2"});
    EXPECT_EQ(model().filePathAt(0), update);
    EXPECT_EQ(installed(), QStringList{update});
    EXPECT_TRUE(readFile(scripts("tool.vav")).contains("Tool 1"));
}

// A listed connector that someone else can have changed since it was listed
// is not run unasked: it stays listed, and its row says why; once mended, a
// reload loads it.
TEST_F(ConnectorManagementTest, AListedConnectorOthersCanChangeIsNotLoaded)
{
    struct Case {
        const char* what;
        mode_t fileMode;
        mode_t folderMode;
        uid_t owner; // 0: the user's
        const char* status;
    };
    const QString folder = sources.path() + "/work";
    const Case cases[] = {
        {"group-writable file", 0620, 0700, 0, "Not loaded: group or others may write to it."},
        {"world-writable file", 0606, 0700, 0, "Not loaded: group or others may write to it."},
        {"group-writable folder", 0600, 0770, 0,
         "Not loaded: group or others may write to its folder %1."},
        {"another user's file", 0600, 0700, 65534, "Not loaded: it belongs to another user."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != 0 && ::geteuid() != 0) {
            ADD_FAILURE() << "only root can give a file away; run as root";
            continue;
        }
        preferences.developer = true;
        QDir(folder).removeRecursively();
        const QString path = writeConnector("mine.vav", "com.x.mine", "Mine", QString(), folder);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.fileMode), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), c.folderMode), 0);
        if (c.owner != 0)
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), c.owner, c.owner), 0);
        QSettings().setValue("loadedCustomSchemes", QStringList{path});
        prompts.errors.clear();
        makeManager();
        ASSERT_EQ(model().count(), 1);
        EXPECT_FALSE(model().functioningAt(0));
        EXPECT_EQ(agentAt(0).content_, QString());
        EXPECT_EQ(model().statusTextAt(0), QString::fromUtf8(c.status).arg(QFileInfo(folder).absoluteFilePath()));
        EXPECT_EQ(installed(), QStringList{path});
        EXPECT_THAT(prompts.errors, IsEmpty());

        if (c.owner != 0)
            ASSERT_EQ(::chown(QFile::encodeName(path).constData(), ::geteuid(), ::getegid()), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0600), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        manager->reloadCustomScheme(0);
        EXPECT_EQ(names(), QStringList{"Mine"});
        EXPECT_TRUE(model().functioningAt(0));
    }
}

TEST_F(ConnectorManagementTest, RemovalAsksUnlessForcedAndChecksItsIndex)
{
    makeManager();
    manager->installConnector(writeConnector("a.vav", "com.x.a", "A"), -1);
    manager->installConnector(writeConnector("b.vav", QString(), "B", "functioning=0\n"), -1);

    prompts.answers = {false};
    manager->unloadCustomScheme(0);
    EXPECT_EQ(prompts.questions.back().first, "Are you sure you want to remove A?");
    EXPECT_EQ(prompts.questions.back().second, "Remove");
    EXPECT_EQ(model().count(), 2);

    // A stale index from the view changes nothing.
    manager->unloadCustomScheme(7, true);
    manager->unloadCustomScheme(-1);
    EXPECT_EQ(model().count(), 2);

    prompts.answers = {true};
    manager->unloadCustomScheme(0);
    EXPECT_EQ(names(), QStringList{"B"});
    EXPECT_FALSE(QFile::exists(scripts("a.vav")));
    EXPECT_THAT(loader.removedSettings, ElementsAre("com.x.a"));

    // A connector without identifier must not take everybody's settings along.
    const std::size_t questions = prompts.questions.size();
    manager->unloadCustomScheme(0, true);
    EXPECT_EQ(prompts.questions.size(), questions);
    EXPECT_EQ(model().count(), 0);
    EXPECT_THAT(loader.removedSettings, ElementsAre("com.x.a"));
    EXPECT_THAT(installed(), IsEmpty());
    EXPECT_TRUE(QFile::exists(sources.path() + "/b.vav"));
}

TEST_F(ConnectorManagementTest, RemoveAllScriptConnectorsTakesNeighboursToo)
{
    makeManager();
    for (const char* name : {"a", "b", "c"})
        manager->installConnector(writeConnector(QString(name) + ".vav", QString("com.x.") + name, name), -1);
    auto kept = std::make_unique<FakeAgent>("builtin-like", QStringList{});
    kept->script_ = false;
    model().addAgent(std::move(kept), 1);
    manager->removeAllScriptConnectors();
    EXPECT_EQ(names(), QStringList{"builtin-like"});
    EXPECT_THAT(installed(), IsEmpty());
    EXPECT_THAT(QDir(userScriptsDirectory()).entryList(QDir::Files), IsEmpty());
}

TEST_F(ConnectorManagementTest, AnUnreadableFileAtStartUpLeavesTheList)
{
    const QString good = writeConnector("good.vav", "com.x.good", "Good", QString(), userScriptsDirectory());
    const QString gone = scripts("gone.vav");
    QSettings().setValue("loadedCustomSchemes", QStringList{gone, good});
    makeManager();
    EXPECT_EQ(names(), QStringList{"Good"});
    EXPECT_EQ(installed(), QStringList{good});
    ASSERT_EQ(prompts.errors.size(), 1u);
    EXPECT_EQ(prompts.errors[0].first, "Error loading connector");
    EXPECT_EQ(prompts.errors[0].second, "The file " + gone + " could not be read.");
}

TEST_F(ConnectorManagementTest, ReloadOfAVanishedFileRemovesTheConnectorWithoutAsking)
{
    makeManager();
    manager->installConnector(writeConnector("a.vav", "com.x.a", "A"), -1);
    QFile::remove(scripts("a.vav"));
    manager->reloadCustomScheme(0);
    EXPECT_EQ(model().count(), 0);
    EXPECT_THAT(prompts.questions, IsEmpty());
    EXPECT_EQ(prompts.errors.size(), 1u);
}

// Declining the question that a reload raises must keep the reloaded
// connector, not take it for an unreadable file and delete it.
TEST_F(ConnectorManagementTest, DecliningReplaceDuringAReloadKeepsTheConnector)
{
    makeManager();
    manager->installConnector(writeConnector("a.vav", "com.x.a", "A"), -1);
    manager->installConnector(writeConnector("b.vav", "com.x.b", "B"), -1);
    writeConnector("b.vav", "com.x.a", "B now claims A", QString(), userScriptsDirectory());

    prompts.answers = {false};
    manager->reloadCustomScheme(1);
    EXPECT_EQ(prompts.questions.size(), 1u);
    EXPECT_EQ(names(), (QStringList{"A", "B"}));
    EXPECT_TRUE(QFile::exists(scripts("b.vav")));
    EXPECT_EQ(installed().size(), 2);
}

// A copy that cannot be made leaves the connector it was to replace as it
// was, file included.
TEST_F(ConnectorManagementTest, AReplaceWhoseCopyFailsKeepsTheOldConnector)
{
    makeManager();
    manager->installConnector(writeConnector("tool.vav", "com.x.tool", "Tool 1"), -1);
    const QString update = writeConnector("tool.vav", "com.x.tool", "Tool 2", QString(), sources.path() + "/new");
    prompts.answers = {true};
    // No file may grow past one byte while the question is open: the copy's
    // write fails (as with a full disk), as root too.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    prompts.whileAsking = [&] {
        struct rlimit tiny = saved;
        tiny.rlim_cur = 1;
        setrlimit(RLIMIT_FSIZE, &tiny);
    };
    const auto result = manager->installConnector(update, -1);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_EQ(result, ControlAgentManager::LoadResult::Declined);
    ASSERT_EQ(prompts.errors.size(), 1u);
    EXPECT_EQ(prompts.errors[0].first, "Error installing connector");
    EXPECT_EQ(names(), QStringList{"Tool 1"});
    EXPECT_EQ(installed(), QStringList{scripts("tool.vav")});
    EXPECT_TRUE(readFile(scripts("tool.vav")).contains("Tool 1"));
    EXPECT_EQ(QDir(userScriptsDirectory()).entryList(QDir::Files), QStringList{"tool.vav"}) << "a partial copy stayed";
    EXPECT_EQ(FakeAgent::alive - aliveBefore, 1);
}

// The connector installed is the one the user was asked about: its file,
// changed while the question was open, is not read again.
TEST_F(ConnectorManagementTest, AFileChangedDuringTheQuestionInstallsWhatWasAskedAbout)
{
    makeManager();
    manager->installConnector(writeConnector("tool.vav", "com.x.tool", "Tool 1"), -1);
    const QString update = writeConnector("tool.vav", "com.x.tool", "Tool 2", QString(), sources.path() + "/new");
    const QString asked = readFile(update);
    prompts.answers = {true};
    prompts.whileAsking = [&] {
        writeConnector("tool.vav", "com.x.tool", "Tool 2", "apps=terminal\n", sources.path() + "/new");
    };
    EXPECT_EQ(manager->installConnector(update, -1), ControlAgentManager::LoadResult::Loaded);
    EXPECT_EQ(names(), QStringList{"Tool 2"});
    EXPECT_EQ(readFile(model().filePathAt(0)), asked);

    makeManager();
    EXPECT_EQ(agentAt(0).content_, asked);
}

// A copy is the user's alone, whatever the mode of the file it came from
// (a world-writable source would otherwise give a connector anyone can
// rewrite), working or broken.
TEST_F(ConnectorManagementTest, CopiesAreReadableAndWritableByTheUserOnly)
{
    makeManager();
    const QString working = writeConnector("open.vav", "com.x.open", "Open");
    const QString broken = writeConnector("broken.vav", QString(), "Broken", "functioning=0\n");
    for (const QString& path : {working, broken})
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0666), 0);
    const mode_t savedMask = ::umask(0);
    manager->installConnector(working, -1);
    manager->installConnector(broken, -1);
    ::umask(savedMask);
    ASSERT_EQ(model().count(), 2);
    for (const QString name : {"open.vav", "broken.vav"}) {
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(scripts(name)).constData(), &info), 0) << name.toStdString();
        EXPECT_EQ(info.st_mode & 07777, mode_t(0600)) << name.toStdString();
    }
}

// Whatever lies at a connector's path is opened without waiting and read
// only when it is a regular file of at most 1 MiB: at install, and in the
// installed list at the next start (which must go on to the next file).
class SpecialConnectorFiles : public ConnectorManagementTest {
protected:
    enum Kind { DevZero, Fifo, LinkToDevZero, TwoMiB, OneMiB };
    struct Case {
        const char* what;
        Kind kind;
        const char* refusal; // empty: accepted
    };
    static constexpr Case kCases[] = {
        {"/dev/zero", DevZero, "it is not a regular file"},
        {"a FIFO nobody writes", Fifo, "it is not a regular file"},
        {"a link to /dev/zero", LinkToDevZero, "it is not a regular file"},
        {"a 2 MiB file", TwoMiB, "it is larger than 1 MiB"},
        {"a file of exactly 1 MiB", OneMiB, ""},
    };

    // The case's file under `name` in `dir` (/dev/zero is itself).
    static QString make(const Case& c, const QString& dir, const QString& name)
    {
        const QString path = dir + "/" + name;
        QDir().mkpath(dir);
        QFile::remove(path);
        const QByteArray native = QFile::encodeName(path);
        switch (c.kind) {
        case DevZero:
            return QStringLiteral("/dev/zero");
        case Fifo:
            EXPECT_EQ(::mkfifo(native.constData(), 0600), 0);
            break;
        case LinkToDevZero:
            EXPECT_EQ(::symlink("/dev/zero", native.constData()), 0);
            break;
        case TwoMiB:
        case OneMiB: {
            QByteArray text = "id=com.x.big\nname=Big\n";
            text.append(QByteArray((c.kind == TwoMiB ? 2 : 1) * 1024 * 1024 - text.size(), ' '));
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(text);
            break;
        }
        }
        return path;
    }
};

constexpr SpecialConnectorFiles::Case SpecialConnectorFiles::kCases[];

TEST_F(SpecialConnectorFiles, AtInstall)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        QSettings().clear();
        QDir(userScriptsDirectory()).removeRecursively();
        prompts.errors.clear();
        makeManager();
        const QString path = make(c, sources.path(), "special.vav");
        const auto result = manager->installConnector(path, -1);
        if (*c.refusal == 0) {
            EXPECT_EQ(result, ControlAgentManager::LoadResult::Loaded);
            EXPECT_EQ(names(), QStringList{"Big"});
            EXPECT_EQ(QFileInfo(scripts("special.vav")).size(), 1024 * 1024);
            continue;
        }
        EXPECT_EQ(result, ControlAgentManager::LoadResult::Unreadable);
        ASSERT_EQ(prompts.errors.size(), 1u);
        EXPECT_EQ(prompts.errors[0].second, "The file " + path + " could not be read: " + c.refusal + ".");
        EXPECT_EQ(model().count(), 0);
        EXPECT_THAT(installed(), IsEmpty());
        EXPECT_THAT(QDir(userScriptsDirectory()).entryList(QDir::Files), IsEmpty());
    }
}

TEST_F(SpecialConnectorFiles, InTheListAtStart)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        QSettings().clear();
        QDir(userScriptsDirectory()).removeRecursively();
        prompts.errors.clear();
        // Where an installed copy would be, then a good one after it.
        const QString path = make(c, userScriptsDirectory(), "special.vav");
        const QString good = writeConnector("good.vav", "com.x.good", "Good", QString(), userScriptsDirectory());
        QSettings().setValue("loadedCustomSchemes", QStringList{path, good});
        makeManager();
        if (*c.refusal == 0) {
            EXPECT_EQ(names(), (QStringList{"Big", "Good"}));
            continue;
        }
        if (c.kind == DevZero) {
            // Outside the scripts folder: never opened, listed still.
            EXPECT_EQ(names(), (QStringList{"zero", "Good"}));
            EXPECT_FALSE(model().functioningAt(0));
            EXPECT_EQ(installed(), (QStringList{path, good}));
            EXPECT_THAT(prompts.errors, IsEmpty());
            continue;
        }
        EXPECT_EQ(names(), QStringList{"Good"});
        EXPECT_EQ(installed(), QStringList{good}) << "read again at every start";
        ASSERT_EQ(prompts.errors.size(), 1u);
        EXPECT_EQ(prompts.errors[0].second, "The file " + path + " could not be read: " + c.refusal + ".");
    }
}

// Two rows never work from one file, whichever way a file comes to declare
// the identifier of another row, or a new one; so removing a row never takes
// a file another row uses.
TEST_F(ConnectorManagementTest, ReloadsAndReinstallsNeverLeaveTwoRowsOnOneFile)
{
    makeManager();
    manager->installConnector(writeConnector("a.vav", "com.x.a", "A"), -1);
    manager->installConnector(writeConnector("b.vav", "com.x.b", "B"), -1);

    // The installed copy of B now claims A's identifier; the user replaces A.
    writeConnector("b.vav", "com.x.a", "B claims A", QString(), userScriptsDirectory());
    prompts.answers = {true};
    manager->reloadCustomScheme(1);
    EXPECT_EQ(names(), QStringList{"B claims A"});
    EXPECT_EQ(model().filePaths(), QStringList{scripts("b.vav")});
    EXPECT_EQ(installed(), QStringList{scripts("b.vav")});
    EXPECT_FALSE(QFile::exists(scripts("a.vav")));

    // The installed copy installed again after it took a new identifier.
    writeConnector("b.vav", "com.x.new", "New", QString(), userScriptsDirectory());
    manager->installConnector(scripts("b.vav"), -1);
    EXPECT_EQ(names(), QStringList{"New"});
    EXPECT_EQ(installed(), QStringList{scripts("b.vav")});
    EXPECT_EQ(FakeAgent::alive - aliveBefore, 1);

    makeManager(); // the next start finds it all
    EXPECT_THAT(prompts.errors, IsEmpty());
    EXPECT_EQ(names(), QStringList{"New"});
}

TEST_F(ConnectorManagementTest, ReloadOfAFileWithANewIdentifierReplacesItsOwnRow)
{
    makeManager();
    manager->installConnector(writeConnector("a.vav", "com.x.a", "A"), -1);
    manager->installConnector(writeConnector("b.vav", "com.x.b", "B"), -1);
    writeConnector("b.vav", "com.x.renamed", "Renamed", QString(), userScriptsDirectory());
    QSignalSpy reloaded(manager.get(), &ControlAgentManager::controlSchemeReloaded);
    manager->reloadCustomScheme(1);
    EXPECT_EQ(names(), (QStringList{"A", "Renamed"}));
    ASSERT_EQ(reloaded.count(), 1);
    EXPECT_EQ(reloaded.at(0).at(0).toString(), "com.x.b");
    EXPECT_EQ(reloaded.at(0).at(1).toString(), "com.x.renamed");
}

// Reloading them all (an upgrade does): each installed file is read again
// in place, and one that vanished takes its row with it without upsetting
// the reload of the rows after it.
TEST_F(ConnectorManagementTest, ReloadingAllReadsEveryInstalledFileAgain)
{
    makeManager();
    manager->installConnector(writeConnector("a.vav", "com.x.a", "A"), -1);
    manager->installConnector(writeConnector("b.vav", "com.x.b", "B"), -1);
    manager->installConnector(writeConnector("c.vav", "com.x.c", "C"), -1);
    writeConnector("a.vav", "com.x.a", "A 2", QString(), userScriptsDirectory());
    QFile::remove(scripts("b.vav"));
    writeConnector("c.vav", "com.x.c", "C 2", QString(), userScriptsDirectory());
    QSignalSpy reloaded(manager.get(), &ControlAgentManager::controlSchemeReloaded);

    manager->reloadConnectors();
    EXPECT_EQ(names(), (QStringList{"A 2", "C 2"}));
    EXPECT_EQ(installed(), (QStringList{scripts("a.vav"), scripts("c.vav")}));
    EXPECT_EQ(reloaded.count(), 2);
    EXPECT_THAT(prompts.questions, IsEmpty());
    ASSERT_EQ(prompts.errors.size(), 1u);
    EXPECT_EQ(prompts.errors[0].second, "The file " + scripts("b.vav") + " could not be read.");
    EXPECT_EQ(FakeAgent::alive - aliveBefore, 2);
}

TEST_F(ConnectorManagementTest, ReorderIsPersistedAndASecondManagerReadsTheSameList)
{
    makeManager();
    for (const char* name : {"a", "b", "c"})
        manager->installConnector(writeConnector(QString(name) + ".vav", QString("com.x.") + name, name), -1);
    model().move(2, 0);
    EXPECT_EQ(installed(), (QStringList{scripts("c.vav"), scripts("a.vav"), scripts("b.vav")}));

    makeManager();
    EXPECT_EQ(names(), (QStringList{"c", "a", "b"}));
    EXPECT_EQ(model().filePaths(), installed());
}

TEST_F(ConnectorManagementTest, BuiltInScriptsDirectoryInstallsEveryVavFileAtTheEnd)
{
    makeManager();
    manager->installConnector(writeConnector("first.vav", "com.x.first", "first"), -1);
    const QString shipped = sources.path() + "/shipped";
    writeConnector("y.vav", "com.x.y", "y", QString(), shipped);
    writeConnector("x.vav", "com.x.x", "x", QString(), shipped);
    writeConnector("z.lua", "com.x.z", "z", QString(), shipped);
    manager->loadScriptsDirectory(shipped);
    EXPECT_EQ(names(), (QStringList{"first", "x", "y"}));
}

TEST_F(ConnectorManagementTest, AScriptsDirectoryThatCannotBeMadeIsReported)
{
    makeManager();
    // A plain file where the scripts directory should go.
    const QString dir = QDir(userScriptsDirectory()).absolutePath();
    QDir().mkpath(QFileInfo(dir).absolutePath());
    QFile blocker(dir);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const QString path = writeConnector("a.vav", "com.x.a", "A");
    EXPECT_EQ(manager->installConnector(path, -1), ControlAgentManager::LoadResult::Declined);
    ASSERT_EQ(prompts.errors.size(), 1u);
    EXPECT_EQ(prompts.errors[0].first, "Error installing connector");
    // Refused: never run from where it was found.
    EXPECT_EQ(model().count(), 0);
    EXPECT_THAT(installed(), IsEmpty());
    EXPECT_TRUE(QFile::exists(path));
    QFile::remove(dir);
}

TEST_F(ConnectorManagementTest, ManagerActsOnlyWhileItOwnsTheEventsButStillNamesTheCandidate)
{
    makeManager();
    EXPECT_EQ(distributor.owner(), manager.get());
    manager->installConnector(writeConnector("p.vav", "com.x.p", "P", "apps=player\n"), -1);
    probe.app = "player";
    manager->windowInfo().poll();
    ASSERT_TRUE(agentAt(0).isActive());
    EXPECT_THAT(usage.reports, Contains("ScriptActive com.x.p"));

    bridgetest::FixedPriorityRequester mouseApp{2};
    distributor.addRequester(&mouseApp);
    EXPECT_FALSE(agentAt(0).isActive());
    EXPECT_EQ(manager->activeAgent(), model().agentAt(0));
    EXPECT_THAT(usage.reports, Contains("ScriptInactive com.x.p"));

    distributor.removeRequester(&mouseApp);
    EXPECT_TRUE(agentAt(0).isActive());

    // Leaving, the manager stops its agent and leaves the distributor.
    manager.reset();
    EXPECT_EQ(distributor.owner(), nullptr);
}

// Registered while another requester owns the events, the manager lets no
// agent act until it is given them.
TEST_F(ConnectorManagementTest, ManagerStartingUnderAHigherRequesterStaysInert)
{
    bridgetest::FixedPriorityRequester guide{2};
    distributor.addRequester(&guide);
    const QString path = writeConnector("p.vav", "com.x.p", "P", "apps=player\n", userScriptsDirectory());
    QSettings().setValue("loadedCustomSchemes", QStringList{path});
    probe.app = "player";
    makeManager();
    manager->windowInfo().poll();
    EXPECT_EQ(distributor.owner(), &guide);
    ASSERT_EQ(model().count(), 1);
    EXPECT_FALSE(agentAt(0).isActive());
    EXPECT_EQ(manager->activeAgent(), model().agentAt(0));

    distributor.removeRequester(&guide);
    EXPECT_EQ(distributor.owner(), manager.get());
    EXPECT_TRUE(agentAt(0).isActive());
    manager.reset();
}

TEST_F(ConnectorManagementTest, FirstTimeNoticeShowsOncePerApplicationUntilReset)
{
    makeManager();
    manager->installConnector(
        writeConnector("p.vav", "com.x.p", "P", "apps=player\nurl=example.com/help\napp=Player\n"), -1);
    const auto front = [&](const char* app) {
        probe.app = app;
        manager->windowInfo().poll();
    };
    front("player");
    front("desk");
    front("player");
    ASSERT_EQ(tray.notices.size(), 1u);
    EXPECT_EQ(tray.notices[0],
              "0|Vav Supports Player|Click here for help using Player with Vav.|Show|http://example.com/help");

    manager->resetFirstTimeAppList();
    front("desk");
    front("player");
    EXPECT_EQ(tray.notices.size(), 2u);

    manager->resetFirstTimeAppList();
    preferences.hints = false;
    front("desk");
    front("player");
    EXPECT_EQ(tray.notices.size(), 2u);
    manager->showFirstTimeNotice(QString(), "http://example.com");
    EXPECT_EQ(tray.notices.size(), 2u);
}

} // namespace
