// The tray icon on a desktop whose panel watches StatusNotifierItems on the
// session bus: a program of its own, since Qt decides once per process
// whether such a watcher exists.
#include "shell/SystemTrayIcon.h"
#include "shell/TrayMenu.h"
#include "tests/shell/support/WindowTest.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

using namespace shelltest;

namespace {

// A private session bus with a watcher on it, made before the application.
class SessionBusWithWatcher {
public:
    SessionBusWithWatcher()
    {
        bus_.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!bus_.waitForStarted(10000) || !bus_.waitForReadyRead(10000)) {
            ADD_FAILURE() << "dbus-daemon did not start";
            return;
        }
        const QByteArray address = bus_.readLine().trimmed();
        setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);

        watcher_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        watcher_.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(VAV_SNI_WATCHER)});
        if (!watcher_.waitForStarted(10000) || nextLine(10000) != "ready")
            ADD_FAILURE() << "the watcher did not start (python3-dbus and python3-gi installed?)";
    }

    ~SessionBusWithWatcher()
    {
        watcher_.closeWriteChannel();
        if (!watcher_.waitForFinished(5000))
            watcher_.kill();
        bus_.terminate();
        if (!bus_.waitForFinished(5000))
            bus_.kill();
        watcher_.waitForFinished(1000);
        bus_.waitForFinished(1000);
    }

    // The watcher's next line, or empty after `ms` without one.
    QByteArray nextLine(int ms = 20000)
    {
        QByteArray line;
        eventuallyOrBlock(ms, [&] {
            if (!watcher_.canReadLine())
                return false;
            line = watcher_.readLine().trimmed();
            return true;
        });
        return line;
    }

private:
    // Before the application exists the event loop cannot run: block on the
    // pipe instead.
    void eventuallyOrBlock(int ms, const std::function<bool()>& done)
    {
        if (QCoreApplication::instance() != nullptr) {
            eventually(
                [&] {
                    if (done())
                        return true;
                    watcher_.waitForReadyRead(5);
                    return done();
                },
                std::chrono::milliseconds(ms));
            return;
        }
        while (!done()) {
            if (!watcher_.waitForReadyRead(ms))
                return;
        }
    }

    QProcess bus_;
    QProcess watcher_;
};

TEST(SystemTrayIconSniTest, WithAWatcherOnTheBusTheIconIsAStatusNotifierItemFollowingTheState)
{
    SessionBusWithWatcher desktop;
    windowTestApp();
    EXPECT_TRUE(QSystemTrayIcon::isSystemTrayAvailable());

    TrayMenu menu(TrayMenuCallbacks(), false);
    SystemTrayIcon& tray = SystemTrayIcon::instance();
    tray.show(menu.menu());

    // The watcher asks for the item's properties and, when the item announces
    // its first icon, for the icon, both without waiting: the icon's answer
    // may come first.
    QByteArray item = desktop.nextLine();
    while (item.startsWith("icon "))
        item = desktop.nextLine();
    ASSERT_TRUE(item.startsWith("item ")) << item.toStdString();
    EXPECT_TRUE(item.contains(" Active ")) << item.toStdString();
    EXPECT_FALSE(item.contains("pixmaps=0")) << "no icon image: " << item.toStdString();
    EXPECT_FALSE(item.contains("menu= ")) << "no menu: " << item.toStdString();
    const QByteArray alertIcon = item.mid(item.indexOf("icon=") + 5, 12);

    // No X tray window: the item is the icon.
    EXPECT_TRUE(tray.trayIcon()->geometry().isEmpty());

    tray.onHostConnectionStateChanged(true);
    tray.onActiveStateChanged(true);
    QByteArray change;
    for (QByteArray line = desktop.nextLine(); line.startsWith("icon "); line = desktop.nextLine(2000))
        change = line.mid(5);
    EXPECT_FALSE(change.isEmpty()) << "the item announced no new icon";
    EXPECT_NE(change, alertIcon);

    SystemTrayIcon::destroyInstance();
}

} // namespace
