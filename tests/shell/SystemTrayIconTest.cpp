#include "shell/SystemTrayIcon.h"
#include "shell/TrayMenu.h"
#include "tests/shell/TrayTestSupport.h"
#include "tests/shell/support/WindowTest.h"
#include "tests/support/UrlRecorder.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QLoggingCategory>
#include <QFile>
#include <QIcon>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace shelltest;
using namespace traytest;

namespace {

const QColor kInk(QStringLiteral("#131d28"));
const QColor kAlertRed(QStringLiteral("#d93025"));

// The tests here see the icon as the user does: in trayer's panel. Qt would
// prefer a StatusNotifierItem watcher on a session bus; without a bus it
// embeds the icon in the X tray.
class SystemTrayIconTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        windowTestApp();
    }
    void TearDown() override { SystemTrayIcon::destroyInstance(); }

    // The widget Qt shows a notification balloon in, when it draws its own.
    static QWidget* balloon()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qstrcmp(widget->metaObject()->className(), "QBalloonTip") == 0 && widget->isVisible())
                return widget;
        }
        return nullptr;
    }
};

TEST_F(SystemTrayIconTest, WithoutATrayTheIconStaysHiddenAndSaysSo)
{
    // Before any trayer of this program: Qt notices a tray that goes only
    // after a while.
    ASSERT_TRUE(eventually([] { return !Trayer::trayPresent(); }, std::chrono::seconds(5)));
    TrayMenu menu(TrayMenuCallbacks(), false);
    QStringList lines;
    static QStringList* sink = nullptr;
    sink = &lines;
    QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
        if (sink != nullptr)
            sink->append(m);
    });
    QLoggingCategory::setFilterRules(QStringLiteral("vez.shell.debug=true"));
    SystemTrayIcon::instance().show(menu.menu());
    qInstallMessageHandler(previous);
    sink = nullptr;
    QLoggingCategory::setFilterRules(QString());
    EXPECT_TRUE(lines.join('\n').contains(QLatin1String("No system tray"))) << lines.join('\n').toStdString();
}

TEST_F(SystemTrayIconTest, IconTableCoversHostConnectionActivityAndTheme)
{
    const struct {
        bool hostConnected, active, dark;
        const char* path;
    } rows[] = {
        {false, false, false, ":/assets/systrayIconAlert"},
        {false, true, false, ":/assets/systrayIconAlert"},
        {true, true, false, ":/assets/systrayIconActive"},
        {true, false, false, ":/assets/systrayIcon"},
        {false, false, true, ":/assets/systrayIconAlertInverted"},
        {false, true, true, ":/assets/systrayIconAlertInverted"},
        {true, true, true, ":/assets/systrayIconActiveInverted"},
        {true, false, true, ":/assets/systrayIconInverted"},
    };
    SystemTrayIcon& tray = SystemTrayIcon::instance();
    QStringList images;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const QString path = SystemTrayIcon::iconPath(row.hostConnected, row.active, row.dark);
        EXPECT_EQ(path, QLatin1String(row.path));
        // Our own image is behind every entry.
        QIcon icon(path);
        EXPECT_FALSE(icon.isNull());
        EXPECT_FALSE(icon.pixmap(32, 32).isNull());
        if (!row.dark) {
            // The instance shows the light entries as its slots are told.
            tray.onHostConnectionStateChanged(row.hostConnected);
            tray.onActiveStateChanged(row.active);
            EXPECT_EQ(tray.currentIconPath(), path);
            EXPECT_FALSE(tray.trayIcon()->icon().isNull());
            EXPECT_EQ(tray.hostConnected(), row.hostConnected);
            EXPECT_EQ(tray.active(), row.active);
        }
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        images.append(QString::fromLatin1(file.readAll().toBase64()));
    }
    // Six different pictures: no two states look alike.
    images.removeDuplicates();
    EXPECT_EQ(images.size(), 6);
}

TEST_F(SystemTrayIconTest, TheIconEmbedsInTheXTrayShowsItsStateAndOpensItsMenuOnARightClick)
{
    Trayer trayer;
    ASSERT_TRUE(Trayer::trayPresent());
    TrayMenuState state;
    state.blocked = true; // as under the pairing guide: the menu is read as it opens
    TrayMenu menu(TrayMenuCallbacks(), false, [&state] { return state; });
    SystemTrayIcon& tray = SystemTrayIcon::instance();
    tray.show(menu.menu());

    // Embedded once trayer has taken the icon's window into its panel, at the
    // top right of the screen.
    ASSERT_TRUE(eventually([&] {
        const QRect place = tray.trayIcon()->geometry();
        return place.width() > 0 && place.left() > 640 && place.top() < 40;
    })) << "the icon did not embed in trayer's panel";
    const QRect place = tray.trayIcon()->geometry();

    // No dongle yet: the alert image, with its red badge.
    EXPECT_TRUE(eventually([&] { return containsColour(grabScreen(place), kAlertRed); }));
    EXPECT_TRUE(containsColour(grabScreen(place), kInk));
    // A dongle and an armband in control: the accent pod, no badge.
    tray.onHostConnectionStateChanged(true);
    tray.onActiveStateChanged(true);
    EXPECT_TRUE(eventually([&] {
        const QImage image = grabScreen(place);
        return containsColour(image, accentColour()) && !containsColour(image, kAlertRed, 20);
    }));
    grabScreen(place.adjusted(-60, 0, 0, 0)).save(QStringLiteral(VAV_SCREENSHOT_DIR "/tray-icon-in-trayer.png"));

    // A right click on the icon, through the X server, opens the menu; it
    // reads the state as it opens.
    const QPoint centre = place.center();
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"),
                                {QStringLiteral("mousemove"), QString::number(centre.x()),
                                 QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("3")}),
              0);
    ASSERT_TRUE(eventually([&] { return menu.menu()->isVisible(); })) << "no menu on a right click";
    EXPECT_FALSE(menu.action(TrayMenu::Item::ArmbandManager)->isEnabled());
    EXPECT_TRUE(menu.action(TrayMenu::Item::Quit)->isEnabled());
    menu.menu()->hide();

    state = TrayMenuState();
    state.hostConnected = false;
    state.hasPreferredArmband = true;
    menu.menu()->popup(QPoint(900, 40));
    ASSERT_TRUE(eventually([&] { return menu.menu()->isVisible(); }));
    EXPECT_TRUE(menu.action(TrayMenu::Item::ArmbandManager)->isEnabled());
    EXPECT_TRUE(menu.action(TrayMenu::Item::AdapterMissing)->isVisible());
    const QImage shot = screenshot(*menu.menu(), QStringLiteral("tray-menu"),
                                   [](const QImage& image) { return distinctColours(image) >= 6; });
    EXPECT_GE(shot.height(), 250) << "the menu looks cut";
    // The status row's exclamation icon (greyed, as the row is disabled) at
    // the top left.
    EXPECT_GE(distinctColours(shot.copy(2, 2, 20, 20)), 3) << "no icon on the status row";
    menu.menu()->hide();

    // Gone with destroyInstance, before the application goes.
    SystemTrayIcon::destroyInstance();
    EXPECT_TRUE(eventually([&] { return !containsColour(grabScreen(place), accentColour(), 20); }))
        << "the icon stayed in the panel";
    // Services that still hold the old instance as their notifier may call it
    // while they go: nothing happens.
    EXPECT_EQ(tray.trayIcon(), nullptr);
    ITrayNotifier& late = tray;
    late.showNotification(0, QStringLiteral("late"), QStringLiteral("late"), QString(), QStringLiteral("https://x.test/"));
    tray.onHostConnectionStateChanged(false);
    tray.show(menu.menu());
    EXPECT_EQ(balloon(), nullptr);
    EXPECT_NE(&SystemTrayIcon::instance(), &tray);
}

// A click on the balloon reports the most recent notification; what the click
// does depends on its type.
TEST_F(SystemTrayIconTest, ClickingTheBalloonReportsTheLatestNotification)
{
    Trayer trayer;
    TrayMenu menu(TrayMenuCallbacks(), false);
    SystemTrayIcon& tray = SystemTrayIcon::instance();
    tray.show(menu.menu());
    ASSERT_TRUE(eventually([&] { return tray.trayIcon()->geometry().left() > 640; }));
    QSignalSpy clicked(&tray, &SystemTrayIcon::notificationClicked);

    ITrayNotifier& notifier = tray;
    notifier.showNotification(0, QStringLiteral("Try Vav Mouse"), QStringLiteral("first"), QString(),
                              QStringLiteral("https://example.test/first"));
    tray.showNotification(NotificationType::FirmwareUpdate, QStringLiteral("Firmware update"),
                          QStringLiteral("An update is available for My Vav."), QStringLiteral("Update"),
                          QStringLiteral("1311768467294899695"));
    ASSERT_TRUE(eventually([&] { return balloon() != nullptr; })) << "no balloon";
    QWidget* tip = balloon();
    // Qt draws the balloon itself, beside the icon; the desktop behind it is black.
    const QImage shot = screenshot(*tip, QStringLiteral("tray-notification"), [](const QImage& image) {
        return !colourNear(QColor(image.pixel(image.width() / 2, image.height() / 2)), Qt::black);
    });
    EXPECT_FALSE(colourNear(QColor(shot.pixel(shot.width() / 2, shot.height() / 2)), Qt::black)) << "no balloon seen";
    QTest::mouseClick(tip, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    ASSERT_TRUE(eventually([&] { return clicked.count() == 1; }));
    EXPECT_EQ(clicked.at(0).at(0).value<NotificationType>(), NotificationType::FirmwareUpdate);
    EXPECT_EQ(clicked.at(0).at(1).toString(), QStringLiteral("1311768467294899695"));
}

TEST(NotificationClickTest, OpensOnlyWebAddressesAndParsesFirmwareMacs)
{
    windowTestApp();
    const struct {
        NotificationType type;
        const char* userInfo;
        const char* opened; // nullptr: nothing opened
        bool jumps;
        std::uint64_t mac;
    } rows[] = {
        {NotificationType::OpenUrl, "https://example.test/connector?id=3", "https://example.test/connector?id=3", false, 0},
        {NotificationType::OpenUrl, "http://127.0.0.1:8080/page", "http://127.0.0.1:8080/page", false, 0},
        // As a user would type it: read as a web address.
        {NotificationType::OpenUrl, "www.example.test/help", "http://www.example.test/help", false, 0},
        // A connector's details link can be anything: no other scheme opens.
        {NotificationType::OpenUrl, "file:///etc/passwd", nullptr, false, 0},
        {NotificationType::OpenUrl, "/etc/passwd", nullptr, false, 0},
        {NotificationType::OpenUrl, "javascript:alert(1)", nullptr, false, 0},
        {NotificationType::OpenUrl, "smb://server/share", nullptr, false, 0},
        {NotificationType::OpenUrl, "", nullptr, false, 0},
        {NotificationType::FirmwareUpdate, "1311768467294899695", nullptr, true, 1311768467294899695ULL},
        {NotificationType::FirmwareUpdate, "18446744073709551615", nullptr, true, 18446744073709551615ULL},
        {NotificationType::FirmwareUpdate, "not a number", nullptr, true, 0},
        {NotificationType::FirmwareUpdate, "-5", nullptr, true, 0},
        {NotificationType::FirmwareUpdate, "", nullptr, true, 0},
        {static_cast<NotificationType>(7), "https://example.test/", nullptr, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.userInfo);
        // Every scheme of the table reaches the recorder, not a real browser.
        vavtest::UrlRecorder browser;
        const QStringList otherSchemes = {"file", "javascript", "smb"};
        for (const QString& scheme : otherSchemes)
            QDesktopServices::setUrlHandler(scheme, &browser, "open");
        std::vector<std::uint64_t> jumps;
        NotificationClickHandlers handlers;
        handlers.jumpToFirmwareUpdate = [&](std::uint64_t mac) { jumps.push_back(mac); };
        handleNotificationClick(row.type, QString::fromUtf8(row.userInfo), handlers);
        EXPECT_EQ(browser.texts(), row.opened ? QStringList{QLatin1String(row.opened)} : QStringList());
        EXPECT_EQ(jumps, row.jumps ? std::vector<std::uint64_t>{row.mac} : std::vector<std::uint64_t>());
        for (const QString& scheme : otherSchemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }
}

} // namespace
