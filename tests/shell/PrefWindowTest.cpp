/*
 * Clicks through the preferences window and checks what each control changes: the settings file,
 * the autostart entry, the usage events and the first-time hints. The tests share the process-wide
 * Preferences object and the default QSettings store, so the fixture clears the store before and
 * after each test and lends Preferences its own start-at-login object. For the usage events a
 * local server receives the requests, and their order shows what was reported and what was not.
 * The hint tests cover a reset after a hint was shown and one with nothing to reset.
 */
#include "usage/Reporter.h"
#include "usage/VezUrezoraUsageReporter.h"
#include "hub/training/HttpPoster.h"
#include "shell/PrefWindow.h"
#include "shell/PrefWindowWrapper.h"
#include "services/Preferences.h"
#include "services/platform/XdgStartAtLogin.h"
#include "tests/shell/ShellWindowsTestSupport.h"
#include "tests/shell/support/QuickItems.h"
#include "tests/shell/support/WindowTest.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ScopedEnv.h"

#include <QFile>
#include <QFileInfo>
#include <QQmlContext>
#include <QQuickItem>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <picojson.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace shelltest;

namespace {

// The settings as the file on disk holds them, read apart from the program's
// own QSettings objects.
QVariant storedValue(const QString& key)
{
    // A default QSettings is used just to learn the file's path. A key that is not in the file
    // gives an invalid QVariant, which lets the tests tell "never stored" from a stored false.
    const QString path = QSettings().fileName();
    QSettings file(path, QSettings::IniFormat);
    return file.value(key);
}

class PrefWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        windowTestApp();
        QSettings().clear();
        Preferences::instance().setStartAtLogin(&startAtLogin);
        // Removes an autostart entry left by an earlier run, which would break the check that none
        // exists at first.
        startAtLogin.setStartAtLogin(false);
    }
    void TearDown() override
    {
        // Preferences outlives the fixture, so it has to let go of the pointer before the member
        // is destroyed.
        Preferences::instance().setStartAtLogin(nullptr);
        startAtLogin.setStartAtLogin(false);
        QSettings().clear();
    }

    static void showAndWait(PrefWindow& window)
    {
        window.showWindow();
        ASSERT_TRUE(eventually([&] { return window.isVisible() && window.windowHandle()->isExposed(); }));
    }

    XdgStartAtLogin startAtLogin{QStringLiteral("/usr/bin/vez-urezora")};
};

TEST_F(PrefWindowTest, IsAFixedDialogOverThePreferencesTheWrapperAndTheReporter)
{
    PrefWindow window(nullptr);
    // Watching starts before the first show, so the spy holds the complete sequence: true on show,
    // false on hide.
    QSignalSpy visible(&window.wrapper(), &QmlViewTypeWrapper::visibleChanged);
    // The QML is loaded on the first show and not by the constructor.
    EXPECT_TRUE(window.source().isEmpty()) << "loaded before the first show";
    showAndWait(window);

    ASSERT_EQ(window.status(), QQuickWidget::Ready);
    EXPECT_EQ(window.source(), QUrl(QStringLiteral("qrc:/prefwindow.qml")));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Preferences"));
    EXPECT_EQ(window.windowFlags() & kDialogWindowFlags, kDialogWindowFlags);
    EXPECT_FALSE(window.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    const QSize qmlSize(440, 600);
    EXPECT_EQ(window.size(), qmlSize);
    // Minimum and maximum equal to the size are what keep the user from resizing the window.
    EXPECT_EQ(window.minimumSize(), qmlSize);
    EXPECT_EQ(window.maximumSize(), qmlSize);
    QQmlContext* context = window.rootContext();
    // The QML gets the shared object itself, so its controls work on the same settings as the rest
    // of the program.
    EXPECT_EQ(context->contextProperty("preferences").value<QObject*>(), &Preferences::instance());
    EXPECT_EQ(context->contextProperty("prefWindow").value<QObject*>(), &window.wrapper());
    // The window was built without a reporter, yet the name has to be defined for the QML. A
    // property that was never set would give an invalid QVariant.
    EXPECT_TRUE(context->contextProperty("usageReporter").isValid());

    const QImage shot = screenshot(window, QStringLiteral("preferences"), [](const QImage& image) {
        return regionHasColour(image, QRect(1, 1, 430, 5), accentColour()) && distinctColours(image) >= 5;
    });
    EXPECT_EQ(shot.size(), qmlSize);
    EXPECT_TRUE(regionHasColour(shot, QRect(1, 1, 430, 5), accentColour())) << "accent header missing";
    // The default pointer colour's swatch.
    const QPoint swatch = centreOf(findItem(window, "pointerColour0"));
    EXPECT_TRUE(colourNear(shot.pixelColor(swatch), QColor(QStringLiteral("#dc2532")), 20));

    window.hide();
    ASSERT_EQ(visible.count(), 2);
    EXPECT_TRUE(visible.at(0).at(0).toBool());
    EXPECT_FALSE(visible.at(1).at(0).toBool());
}

TEST_F(PrefWindowTest, EachControlChangesTheSettingsFile)
{
    PrefWindow window(nullptr);
    showAndWait(window);

    // The "before" column is the value the control shows while nothing is stored, so it also fixes
    // the defaults: developerMode starts off, the others on.
    const struct {
        const char* control;
        const char* key;
        QVariant before;
        QVariant after;
    } toggles[] = {
        {"allowDataCollection", "allowDataCollection", true, false},
        {"allowFirstTimeAppHints", "allowFirstTimeAppHints", true, false},
        {"developerMode", "developerMode", false, true},
        {"enableQuickLaunchMenu", "enableQuickLaunchMenu", true, false},
        {"enablePresentationPointer", "enablePresentationPointer", true, false},
        {"enablePresentationZoom", "enablePresentationZoom", true, false},
    };
    for (const auto& row : toggles) {
        SCOPED_TRACE(row.control);
        EXPECT_FALSE(storedValue(row.key).isValid()) << "stored before the click";
        QQuickItem* box = findItem(window, row.control);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->property("checked"), row.before);
        ASSERT_TRUE(clickItem(window, box));
        // Compared as bool because an INI file holds text, and toBool() reads the text "false" and
        // a real false alike.
        EXPECT_TRUE(eventually([&] { return storedValue(row.key).toBool() == row.after.toBool(); }))
            << storedValue(row.key).toString().toStdString();
        // The second click puts the setting back, which checks the other direction as well.
        ASSERT_TRUE(clickItem(window, box));
        EXPECT_TRUE(eventually([&] { return storedValue(row.key).toBool() == row.before.toBool(); }));
    }

    // Start at login is the autostart entry, not a key.
    EXPECT_FALSE(QFileInfo::exists(startAtLogin.entryPath()));
    // The entry's file must appear with the first click and go away with the second.
    ASSERT_TRUE(clickItem(window, "startAutomatically"));
    EXPECT_TRUE(eventually([&] { return QFileInfo::exists(startAtLogin.entryPath()); }));
    ASSERT_TRUE(clickItem(window, "startAutomatically"));
    EXPECT_TRUE(eventually([&] { return !QFileInfo::exists(startAtLogin.entryPath()); }));

    // Sliders take the value where they are clicked.
    for (const char* slider : {"mouseAcceleration", "mouseSensitivity"}) {
        SCOPED_TRACE(slider);
        QQuickItem* item = findItem(window, slider);
        ASSERT_NE(item, nullptr);
        // Nine tenths along the slider at half its height, turned into the window coordinates that
        // mouseClick expects. The check asks for more than 0.75 instead of exactly 0.9, so the
        // handle's width and rounding do not matter.
        const QPoint nearEnd = item->mapToScene(QPointF(item->width() * 0.9, item->height() / 2)).toPoint();
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, nearEnd);
        EXPECT_TRUE(eventually([&] { return storedValue(slider).toFloat() > 0.75f; }))
            << storedValue(slider).toString().toStdString();
    }

    ASSERT_TRUE(clickItem(window, "pointerColour3"));
    EXPECT_TRUE(eventually([&] { return storedValue("presentationPointerColor").toString() == "#2a8be0"; }));
    EXPECT_EQ(Preferences::instance().presentationPointerColor(), QColor(QStringLiteral("#2a8be0")));
}

// The pointer and presentation changes are reported by the window's own
// QML; the other preferences are not reported from here. A sentinel posted
// last shows that nothing else went out.
TEST_F(PrefWindowTest, TheFiveChangesTheQmlReportsReachTheEventService)
{
    // The server comes first because its address goes into the environment before the poster and
    // reporters are made. Locals are destroyed in reverse, so the window goes before the usage
    // reporter it points to, and that one before the reporter and poster beneath it.
    vavtest::LoopbackServer server;
    vavtest::ScopedEnv url("VAV_CONNECT_SERVICES_URL", server.url().c_str());
    zizidu::training::HttpPoster poster(std::chrono::seconds(30), 256, 16u << 20);
    Reporter reporter(poster, {});
    VezUrezoraUsageReporter usage(&reporter, "0f8fad5b-d9cb-469f-a165-70867728950e", true,
                                  UsageContext{"debian", "12", "1.0.1", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                                  nullptr);
    PrefWindow window(&usage);
    showAndWait(window);

    // An event from one of these clicks would come ahead of the slider events and upset the list
    // of names below.
    for (const char* unreported : {"allowFirstTimeAppHints", "developerMode", "enableQuickLaunchMenu"})
        ASSERT_TRUE(clickItem(window, unreported)) << unreported;
    for (const char* slider : {"mouseAcceleration", "mouseSensitivity"}) {
        QQuickItem* item = findItem(window, slider);
        ASSERT_NE(item, nullptr) << slider;
        QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier,
                          item->mapToScene(QPointF(item->width() * 0.9, item->height() / 2)).toPoint());
    }
    for (const char* control : {"enablePresentationPointer", "enablePresentationZoom", "pointerColour3"})
        ASSERT_TRUE(clickItem(window, control)) << control;
    // The chosen colour again: no change, no report.
    ASSERT_TRUE(clickItem(window, "pointerColour3"));
    // A different kind of event, sent last. An extra report from the second click on the colour
    // would arrive before it and take its place among the six.
    usage.reportSystemScreenCount(7);

    // Five changes and the sentinel.
    ASSERT_TRUE(server.waitForRequests(6));
    std::vector<std::string> names;
    std::vector<picojson::value> values;
    for (const std::string& request : server.requests()) {
        picojson::value envelope;
        // picojson's parse returns an error text, which is empty on success.
        ASSERT_EQ(picojson::parse(envelope, vavtest::bodyOf(request)), "") << request;
        // The event is the first element of the envelope's "data" array and has a "data" object of
        // its own, which holds the value.
        const picojson::value& event = envelope.get("data").get(0);
        names.push_back(event.get("eventName").to_str());
        values.push_back(event.get("data").get("value"));
    }
    // The names follow the order of the clicks, so this comparison checks order and number as well
    // as content.
    EXPECT_EQ(names, (std::vector<std::string>{"PointerAccelerationPrefChanged", "PointerSensitivityPrefChanged",
                                               "PresentationEnablePointerPrefChanged",
                                               "PresentationEnableZoomPrefChanged",
                                               "PresentationPointerColorPrefChanged", "SystemScreenCount"}));
    ASSERT_EQ(values.size(), 6u);
    EXPECT_GT(values[0].get<double>(), 0.75);
    // The tolerance leaves room for rounding on the way from the setting to the JSON number.
    EXPECT_NEAR(values[0].get<double>(), Preferences::instance().mouseAcceleration(), 1e-4);
    EXPECT_NEAR(values[1].get<double>(), Preferences::instance().mouseSensitivity(), 1e-4);
    // serialize() gives JSON text, so this expects a real boolean, and the colour below a string
    // with its quotes.
    EXPECT_EQ(values[2].serialize(), "false");
    EXPECT_EQ(values[3].serialize(), "false");
    EXPECT_EQ(values[4].serialize(), "\"#2a8be0\"");
}

TEST_F(PrefWindowTest, AfterResetHintsAFirstTimeHintShowsAgain)
{
    ManagerRig rig;
    rig.manager->installConnector(
        rig.writeConnector("player.vav", "org.example.player", "Player Keys", "player", "Player"), -1);
    // The first visit to the player shows its hint. Leaving for the desk and coming back must not
    // show it again, which is why one notice is expected after two visits.
    rig.bringToFront("player");
    rig.bringToFront("desk");
    rig.bringToFront("player");
    ASSERT_EQ(rig.tray.notices.size(), 1u);

    PrefWindow window(nullptr);
    showAndWait(window);
    ASSERT_TRUE(clickItem(window, "resetHints"));
    // Lets events still queued from the click run before the player is visited again.
    QCoreApplication::processEvents();
    // The player is still in front from before, so another application has to come forward first
    // for the next call to count as a new visit.
    rig.bringToFront("desk");
    rig.bringToFront("player");
    ASSERT_EQ(rig.tray.notices.size(), 2u);
    EXPECT_EQ(rig.tray.notices[1], rig.tray.notices[0]);
}

TEST_F(PrefWindowTest, ResetHintsWithoutAnyHintShownLeavesTheStoreAsItWas)
{
    // One stored key gives the file some content to compare, and sync() writes it to disk before
    // it is read.
    QSettings().setValue(QStringLiteral("developerMode"), false);
    QSettings().sync();
    QFile file(QSettings().fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    PrefWindow window(nullptr);
    // Called on the wrapper directly, with the window never shown.
    window.wrapper().resetHints();

    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compared byte by byte, so even a rewrite with the same settings in another form would fail.
    // The next check makes sure that the reset adds no empty group for the hints.
    EXPECT_EQ(file.readAll(), before);
    EXPECT_EQ(QSettings().childGroups(), QStringList());
}

} // namespace
