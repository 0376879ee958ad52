// The keyboard mapper app: the stored model, the live scheme rebuilt after
// every edit, exports and what follows them.

#include "tests/apps/mapper/MapperTestSupport.h"

#include "usage/VezUrezoraUsageReporter.h"
#include "scripting/ControlSchemeFactory.h"
#include "scripting/QControlScheme.h"
#include "scripting/ScriptModelJson.h"
#include "bridge/agents/ConnectorModel.h"
#include "bridge/agents/ControlAgentManager.h"
#include "bridge/control/VavEventDistributor.h"
#include "bridge/platform/ProcessName.h"
#include "usage/Reporter.h"
#include "scripting/ControlSchemeLoader.h"
#include "apps/AppsResources.h"
#include "apps/mapper/KeyboardMapperViewModel.h"
#include "apps/mapper/ManagerInstallOffer.h"
#include "tests/apps/support/GuiTest.h"
#include "tests/bridge/agents/AgentDoubles.h"
#include "tests/usage/CapturingReporter.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>

#include <csignal>

#include <unistd.h>

#include <sys/resource.h>

using namespace mappertest;

namespace {

// Drives the keyboard mapper app through its public calls: exporting connectors, editing the model
// and hearing what a manager installed. Most tests build a MapperAppFixture, whose recorded
// messages and offers show what the app told the outside, and compare settings, model JSON, live
// scheme and files around a call. The last test puts a real manager, loader and event loop in
// place of the recorded offer. Apps made in one process share their stored settings, so these are
// reset before each test, and a second app made within a test reads what the first one saved.
class KeyboardMapperAppTest : public ::testing::Test {
protected:
    void SetUp() override { resetMapperSettings(); }
};

// Reads an exported file back as a connector, with null for all the loader's collaborators. The
// result is null when the file cannot be opened, so callers check the pointer before they ask the
// scheme anything.
std::unique_ptr<QControlScheme> loadExported(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    return loadControlSchemeFile(file, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// The file keeps the name as typed while the identifier drops characters such as spaces,
// underscores, quotes and brackets: "v1.2 (beta)" is written as "v1.2 (beta).vav" but identified
// by "v1.2beta". Path separators, blank names, lone dots and control characters below space are
// refused.
TEST_F(KeyboardMapperAppTest, ExportNamesGiveTheirIdentifierAndFileOrAreRefused)
{
    struct Case {
        const char* name;
        const char* id; // null: refused
        const char* error;
    };
    const char* const openError = "Error exporting connector. Could not open file.";
    const Case cases[] = {
        {"My Keys!", "com.virovov.keyboardmapper.MyKeys", nullptr},
        {"a_b", "com.virovov.keyboardmapper.ab", nullptr},
        {"Bob's keys", "com.virovov.keyboardmapper.Bobskeys", nullptr},
        {"v1.2 (beta)", "com.virovov.keyboardmapper.v1.2beta", nullptr},
        {"../x", nullptr, openError},
        {"", nullptr, openError},
        {"   ", nullptr, openError},
        {".", nullptr, openError},
        {"..", nullptr, openError},
        {"a:b", nullptr, openError},
        {"a\\b", nullptr, openError},
        {"what?", nullptr, openError},
        // Control characters make no portable file name either.
        {"tab\there", nullptr, openError},
        {"line\nbreak", nullptr, openError},
        {"\x01start", nullptr, openError},
        {"end\x1f", nullptr, openError},
        {"del\x7fkept", "com.virovov.keyboardmapper.delkept", nullptr},
    };
    // Each row gets its own fixture, because the checks expect exact lists of errors, offers and
    // files with nothing left from the row before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MapperAppFixture fixture;
        KeyboardMapperApp& app = *fixture.app;
        // This filter belongs to the model being edited. The exported connector must carry only
        // the filter passed to the export, which the "kept" check at the end of the loop confirms.
        app.model().addApplicationFilter({"kept", ""});
        const QString storedBefore = storedModelText();
        const std::string modelBefore = scriptModelToJson(app.model());
        // The address serves only for comparison: an edit puts a new object in this place, so an
        // unchanged address shows that exporting did not rebuild the live scheme.
        const IVavControlAgent* liveBefore = &app.liveScheme();

        // The arguments are the application pattern, the window pattern and the connector's name.
        // The empty window pattern accepts whatever title the window has.
        app.exportConnector("^gimp$", "", c.name);

        // Refused or accepted, an export must leave the edited model, its stored text and the live
        // scheme as they were.
        EXPECT_EQ(scriptModelToJson(app.model()), modelBefore);
        EXPECT_EQ(storedModelText(), storedBefore);
        EXPECT_EQ(&app.liveScheme(), liveBefore);
        // Listing a folder that does not exist gives an empty list, so a refused row passes
        // whether or not the export folder was made.
        const QStringList written = QDir(app.exportDirectory()).entryList(QDir::Files);
        if (!c.id) {
            EXPECT_EQ(fixture.messages.errors, QStringList{c.error});
            EXPECT_TRUE(written.isEmpty()) << written.join(',').toStdString();
            EXPECT_TRUE(fixture.offer.paths.isEmpty());
            // Only a successful export may leave an identifier waiting for its installation; after
            // a refusal there is nothing to hand over to.
            EXPECT_EQ(app.pendingExportedScriptId(), QString());
            // Nothing was written outside the folder either.
            EXPECT_FALSE(QFile::exists(fixture.exportDir.path() + "/x.vav"));
            continue;
        }
        // The export directory already ends in a slash, so the name is appended directly.
        const QString path = app.exportDirectory() + QString::fromUtf8(c.name) + ".vav";
        EXPECT_TRUE(fixture.messages.errors.isEmpty());
        EXPECT_EQ(written, QStringList{QString::fromUtf8(c.name) + ".vav"});
        EXPECT_EQ(app.pendingExportedScriptId(), QString::fromLatin1(c.id));
        // The offer is compared with a cleaned path. This has to be an ASSERT, since the first
        // recorded offer is indexed below.
        ASSERT_EQ(fixture.offer.paths, QStringList{QDir::cleanPath(path)});
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The recorder reads the file at the moment it is offered. Text still sitting in a write
        // buffer then would make the two contents differ.
        EXPECT_EQ(fixture.offer.contentsWhenOffered[0], file.readAll()) << "the file was offered before it was complete";

        const auto scheme = loadExported(path);
        ASSERT_TRUE(scheme && scheme->functioning());
        EXPECT_EQ(scheme->identifier(), QString::fromLatin1(c.id));
        EXPECT_EQ(scheme->name(), QString::fromUtf8(c.name));
        // The anchors in "^gimp$" count: "gimp" matches whole, while "gimp-2" fails at the end
        // anchor.
        EXPECT_TRUE(scheme->appliesTo("gimp", "any"));
        EXPECT_FALSE(scheme->appliesTo("kept", "any"));
        EXPECT_FALSE(scheme->appliesTo("gimp-2", "any"));
    }
}

TEST_F(KeyboardMapperAppTest, AFolderThatCannotBeMadeOrAFileThatCannotBeWrittenIsReported)
{
    MapperAppFixture fixture;
    KeyboardMapperApp& app = *fixture.app;

    // A good export first, giving the later failure an existing file and a pending identifier that
    // it could damage.
    app.exportConnector("^a$", "", "first");
    ASSERT_EQ(app.pendingExportedScriptId(), "com.virovov.keyboardmapper.first");
    const QString path = app.exportDirectory() + "first.vav";
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray firstText = before.readAll();
    before.close();

    // A file limit far below the connector's size: the write fails.
    app.model().setTitle("changed");
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Writing past the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write returns an error that the app can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    // Only the soft limit drops, to 64 bytes. The hard limit stays, so the process may raise the
    // soft one again without special rights.
    tiny.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
    app.exportConnector("^b$", "", "first");
    // The limit covers every regular file this process writes, so it is lifted before the checks
    // run and before anything else has to be saved.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(fixture.messages.errors, QStringList{"Error exporting connector. Could not write file."});
    // Still the one offer from the first export: a failed write must not be offered for
    // installation.
    EXPECT_EQ(fixture.offer.paths.size(), 1);
    EXPECT_EQ(app.pendingExportedScriptId(), "com.virovov.keyboardmapper.first");
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    // The old bytes survive only if the new text replaces the file after it has been written in
    // full, not by truncating it first.
    EXPECT_EQ(after.readAll(), firstText) << "the earlier export was damaged";
    // A partly written temporary file must not stay behind in the folder either.
    EXPECT_EQ(QDir(app.exportDirectory()).entryList(QDir::Files), QStringList{"first.vav"});

    // The folder's place is taken by a file.
    KeyboardMapperApp::Services services;
    services.messages = &fixture.messages;
    services.installOffer = &fixture.offer;
    // The path runs through first.vav, a regular file, so no directory can be created beneath it,
    // whatever rights the process has.
    services.exportDirectory = path + "/keyboard_mapper/";
    KeyboardMapperApp blocked({}, nullptr, services);
    // The second app reports to the same recorder, which still holds the write error from above.
    fixture.messages.errors.clear();
    blocked.exportConnector("^a$", "", "second");
    EXPECT_EQ(fixture.messages.errors, QStringList{"Error exporting connector. Could not create directory."});
    EXPECT_EQ(blocked.pendingExportedScriptId(), QString());
}

TEST_F(KeyboardMapperAppTest, TheInstalledExportTakesOverFromTheLiveMapperOnce)
{
    // The report takes the app as an argument because every row builds a new one after this table
    // is made.
    struct Case {
        const char* what;
        std::function<void(KeyboardMapperApp&)> report;
        bool takesOver;
    };
    const QString id = "com.virovov.keyboardmapper.Deck";
    // A reload names the old identifier first and the new one second. Only the new one is matched
    // against the pending export, so the last row, with the two swapped, changes nothing.
    const Case cases[] = {
        {"installed", [&](KeyboardMapperApp& a) { a.onControlSchemeInstalledChanged(id, true); }, true},
        {"reloaded", [&](KeyboardMapperApp& a) { a.onControlSchemeReloaded("com.other", id); }, true},
        {"unloaded", [&](KeyboardMapperApp& a) { a.onControlSchemeInstalledChanged(id, false); }, false},
        {"another installed", [&](KeyboardMapperApp& a) { a.onControlSchemeInstalledChanged("com.other", true); },
         false},
        {"reloaded from it", [&](KeyboardMapperApp& a) { a.onControlSchemeReloaded(id, "com.other"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // SetUp runs once for the whole test, not per row, and the user switch is among the stored
        // settings, so an earlier row would otherwise leak into this one.
        resetMapperSettings();
        MapperAppFixture fixture;
        KeyboardMapperApp& app = *fixture.app;
        app.setUserEnabled(true);
        QSignalSpy installed(&app, &KeyboardMapperApp::exportedControlSchemeInstalled);
        // The pattern is a Lua one, where "%." stands for a literal dot. The name "Deck" yields
        // the identifier that the reports above use.
        app.exportConnector("^soffice%.bin$", "", "Deck");
        c.report(app);
        // Taking over means three things together: the signal is sent, the mapper switches itself
        // off so that it and the connector do not both act, and the pending identifier is cleared.
        // Otherwise the identifier keeps waiting.
        EXPECT_EQ(installed.count(), c.takesOver ? 1 : 0);
        EXPECT_EQ(app.userEnabled(), !c.takesOver);
        EXPECT_EQ(app.pendingExportedScriptId(), c.takesOver ? QString() : id);
        // After a takeover the pending identifier is empty, so the same report no longer matches
        // anything.
        c.report(app);
        EXPECT_EQ(installed.count(), c.takesOver ? 1 : 0) << "a second report counts again";
    }
}

TEST_F(KeyboardMapperAppTest, EditsSaveAndRebuildTheLiveSchemeKeepingItsState)
{
    usagetest::CapturingReporter posts;
    VezUrezoraUsageReporter usage(&posts, "uuid", true, UsageContext(), nullptr);
    MapperAppFixture fixture({}, &usage);
    KeyboardMapperApp& app = *fixture.app;
    // Starting with no stored model must not write a default one; only an edit or a switch saves.
    EXPECT_TRUE(QSettings().allKeys().isEmpty()) << "loading saved";
    EXPECT_EQ(app.identifier(), "com.virovov.keyboardmapper");
    EXPECT_EQ(app.name(), "Keyboard Mapper");
    EXPECT_FALSE(app.userEnabled());
    EXPECT_TRUE(app.filePath().isEmpty());
    EXPECT_FALSE(app.scriptAgent());
    EXPECT_EQ(app.iconSource(), "assets/icons/agents/keys-active.png");
    EXPECT_EQ(app.inactiveIconSource(), "assets/icons/agents/keys-inactive.png");
    // The application manager's QML reads both under "qrc:/".
    initAppsResources();
    // The icon paths carry no scheme or leading slash. QFile reaches the same resource under ":/"
    // that QML reaches under "qrc:/".
    for (const QString& image : {app.iconSource(), app.inactiveIconSource()})
        EXPECT_TRUE(QFile::exists(QStringLiteral(":/") + image)) << image.toStdString();

    QSignalSpy active(&app, &IVavControlAgent::activeChanged);
    QSignalSpy enabled(&app, &IVavControlAgent::userEnabledChanged);
    app.setUserEnabled(true);
    app.setActive(true);
    // Repeating the current state must do nothing: one signal and one usage event are expected for
    // the two calls.
    app.setActive(true);
    ASSERT_EQ(active.count(), 1);
    EXPECT_EQ(active[0], (QVariantList{"com.virovov.keyboardmapper", true}));
    EXPECT_EQ(enabled.count(), 1);
    ASSERT_EQ(posts.posts().size(), 1u);
    EXPECT_NE(posts.posts()[0].body.find("\"EmbeddedAgentActive\""), std::string::npos) << posts.posts()[0].body;

    const IVavControlAgent* before = &app.liveScheme();
    // Adding a binding announces the change by itself, so the new scheme is in place and the text
    // is stored when the call returns.
    app.model().addBinding(1, "on", scripting::KeyPress(1, 0, 3));
    EXPECT_NE(&app.liveScheme(), before);
    // The replacement scheme has to take on the active and enabled states of the old one, without
    // signalling activity a second time.
    EXPECT_TRUE(app.isActive());
    EXPECT_TRUE(app.userEnabled());
    EXPECT_EQ(active.count(), 1) << "a rebuild is no change of activity";
    EXPECT_EQ(storedModelText().toStdString(), scriptModelToJson(app.model()));

    app.model().addApplicationFilter({"^gimp$", ""});
    app.model().notifyChanged();
    // The rebuilt scheme answers by the new filter: "gimp" applies and "inkscape" does not.
    EXPECT_TRUE(app.appliesTo("gimp", "x"));
    EXPECT_FALSE(app.appliesTo("inkscape", "x"));

    app.setActive(false);
    EXPECT_EQ(active.count(), 2);
    EXPECT_EQ(posts.posts().size(), 2u);

    // The next start reads what was stored, and saves nothing by reading.
    const QString stored = storedModelText();
    // This app reads the same settings while the first still lives, which stands in for a restart:
    // model, filter and user switch must all come back.
    MapperAppFixture restarted;
    EXPECT_EQ(scriptModelToJson(restarted.app->model()), stored.toStdString());
    EXPECT_TRUE(restarted.app->appliesTo("gimp", "x"));
    EXPECT_TRUE(restarted.app->userEnabled());
    EXPECT_EQ(storedModelText(), stored);
}

TEST_F(KeyboardMapperAppTest, AStoredTextThatDoesNotReadIsKeptBeforeTheFirstSave)
{
    // The text is valid JSON, but "seven" is not a pose, so it fails when the model is read rather
    // than when it is parsed.
    const std::string unreadable = R"({"gestureBindings":[{"actions":[],"edge":"on","pose":"seven"}]})";
    storeModelText(unreadable);
    MapperAppFixture fixture;
    // The app starts with no bindings and leaves the stored text alone until something is edited.
    EXPECT_TRUE(fixture.app->model().bindings().empty());
    EXPECT_EQ(storedModelText().toStdString(), unreadable) << "loading saved";

    fixture.app->model().setTitle("edited");
    // The first save would overwrite the only copy of the user's text, so it is moved to a second
    // key before the new model takes its place.
    QSettings settings;
    EXPECT_EQ(settings.value("KeyboardMapperState/KeyboardMapperScriptModelUnreadable").toString().toStdString(),
              unreadable);
    EXPECT_EQ(storedModelText().toStdString(), scriptModelToJson(fixture.app->model()));
}

// The export as the application wires it: the offer goes to the real
// manager through the event loop, the user says yes, the connector loads
// from its copy, and the mapper hands over to it; the export's usage event
// reaches the event service.
TEST_F(KeyboardMapperAppTest, TheManagerInstallsAnExportThatThenAppliesToItsProgramOnly)
{
    vavtest::LoopbackServer server;
    // The variable sends usage events to the loopback server and is set before the reporter is
    // built.
    vavtest::ScopedEnv url("VAV_CONNECT_SERVICES_URL", server.url().c_str());
    Reporter reporter;
    VezUrezoraUsageReporter usage(&reporter, "uuid", true);

    ControlSchemeLoader loader({});
    agenttest::ScriptedPrompts prompts;
    // One scripted answer, yes, for the one question the manager is expected to ask.
    prompts.answers = {true};
    VavEventDistributor distributor;
    ControlAgentManager::Services services;
    services.loader = &loader;
    services.prompts = &prompts;
    services.distributor = &distributor;

    RecordingMessages messages;
    QTemporaryDir exportDir;
    ControlAgentManager manager(services, {});
    // Locals are destroyed in reverse order, so the app goes before the offer it points to, and
    // the offer before its manager.
    ManagerInstallOffer offer(&manager);
    KeyboardMapperApp::Services mapperServices;
    mapperServices.installOffer = &offer;
    mapperServices.messages = &messages;
    mapperServices.exportDirectory = exportDir.path() + "/keyboard_mapper/";
    KeyboardMapperApp app({}, &usage, mapperServices);
    // The app hears of an installation only through these two connections; without them the
    // pending export would never take over.
    QObject::connect(&manager, &ControlAgentManager::controlSchemeInstalledChanged, &app,
                     &KeyboardMapperApp::onControlSchemeInstalledChanged);
    QObject::connect(&manager, &ControlAgentManager::controlSchemeReloaded, &app,
                     &KeyboardMapperApp::onControlSchemeReloaded);
    QSignalSpy installed(&app, &KeyboardMapperApp::exportedControlSchemeInstalled);
    app.setUserEnabled(true);

    // The connector is made for this program.
    const std::string self = executableNameOfProcess(getpid());
    KeyboardMapperViewModel viewModel(app);
    viewModel.saveMapping(QString::fromStdString(self), "", "Mine");
    // The offer waits in the event loop, so when saveMapping returns nothing has been asked or
    // loaded yet.
    EXPECT_TRUE(prompts.questions.empty()) << "the offer came before the export returned";
    EXPECT_EQ(manager.connectors().rowCount(), 0);

    // Waiting runs the queued offer, the answer and the load, until the handover signal arrives.
    ASSERT_TRUE(appstest::eventually([&] { return installed.count() == 1; }));
    EXPECT_EQ(prompts.questions.size(), 1u);
    EXPECT_FALSE(app.userEnabled());
    EXPECT_TRUE(app.pendingExportedScriptId().isEmpty());
    ASSERT_EQ(manager.connectors().rowCount(), 1);
    IVavControlAgent* connector = manager.connectors().agentAt(0);
    ASSERT_NE(connector, nullptr);
    EXPECT_EQ(connector->identifier(), "com.virovov.keyboardmapper.Mine");
    EXPECT_TRUE(connector->appliesTo(QString::fromStdString(self), "any window"));
    EXPECT_FALSE(connector->appliesTo("sleep", "any window"));
    // One more character on the name must fail, which shows the pattern is anchored at its end.
    EXPECT_FALSE(connector->appliesTo(QString::fromStdString(self + "2"), "any window"));
    EXPECT_TRUE(messages.errors.isEmpty());

    // Events travel over a socket, so the request may arrive after the handover is already
    // complete.
    ASSERT_TRUE(server.waitForRequests(1));
    bool reported = false;
    // Other usage events can reach the server too. Those without the export's name are passed
    // over, and the flag proves that at least one export was seen.
    for (const std::string& request : server.requests()) {
        const std::string body = vavtest::bodyOf(request);
        if (body.find("\"KeyboardMapperExport\"") == std::string::npos)
            continue;
        reported = true;
        EXPECT_NE(body.find("\"value\":{\"applicationFilters\":[{\"application\":\"^" + self + "$\",\"window\":\"\"}]"),
                  std::string::npos)
            << body;
        EXPECT_NE(body.find("\"scriptId\":\"com.virovov.keyboardmapper.Mine\",\"title\":\"Mine\"}"), std::string::npos)
            << body;
    }
    EXPECT_TRUE(reported);
}

} // namespace
