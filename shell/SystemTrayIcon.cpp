/*
 * Shows the program's state in the tray and carries notifications both ways. Changes of host
 * connection, activity or system theme all end in updateIcon(), which picks one image from the
 * three. showNotification() remembers type and user data, and a click on the message sends them
 * out as notificationClicked; handleNotificationClick() turns such a pair into opening a page or a
 * jump to the firmware update. The instance is made on first use. destroyInstance() takes its icon
 * away but leaves the object, so the methods that show something test the icon for null.
 */
#include "shell/SystemTrayIcon.h"

#include "shell/TrayResources.h"
#include "services/ShellLog.h"
#include "services/SystemThemeDetector.h"

#include <QDesktopServices>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QUrl>

#include <vector>

namespace {

SystemTrayIcon* g_instance = nullptr;

} // namespace

SystemTrayIcon& SystemTrayIcon::instance()
{
    if (g_instance == nullptr)
        g_instance = new SystemTrayIcon();
    return *g_instance;
}

void SystemTrayIcon::destroyInstance()
{
    // Kept, without its icon, for the process's lifetime: services built with
    // it as their notifier may still call it while they go.
    static auto* retired = new std::vector<SystemTrayIcon*>(); // never destroyed
    SystemTrayIcon* tray = g_instance;
    // Cleared before the test, so a second call finds null and returns.
    g_instance = nullptr;
    if (tray == nullptr)
        return;
    tray->icon_->hide();
    tray->icon_.reset();
    retired->push_back(tray);
}

SystemTrayIcon::SystemTrayIcon()
    : icon_(std::make_unique<QSystemTrayIcon>()), themeDetector_(std::make_unique<SystemThemeDetector>())
{
    // Must come before updateIcon(), which loads its image from these resources.
    initTrayResources();
    qRegisterMetaType<NotificationType>("NotificationType");
    connect(icon_.get(), &QSystemTrayIcon::messageClicked, this, &SystemTrayIcon::trayMessageClicked);
    connect(themeDetector_.get(), &SystemThemeDetector::themeChanged, this, &SystemTrayIcon::onSystemThemeChanged);
    updateIcon();
}

SystemTrayIcon::~SystemTrayIcon() = default;

// A missing host outranks activity: (false, true, true) gives systrayIconAlertInverted, and
// `active` matters only while connected.
QString SystemTrayIcon::iconPath(bool hostConnected, bool active, bool dark)
{
    if (!hostConnected)
        return dark ? QStringLiteral(":/assets/systrayIconAlertInverted") : QStringLiteral(":/assets/systrayIconAlert");
    if (active)
        return dark ? QStringLiteral(":/assets/systrayIconActiveInverted")
                    : QStringLiteral(":/assets/systrayIconActive");
    return dark ? QStringLiteral(":/assets/systrayIconInverted") : QStringLiteral(":/assets/systrayIcon");
}

void SystemTrayIcon::show(QMenu* contextMenu)
{
    if (!icon_)
        return;
    // QSystemTrayIcon does not take ownership of the menu, so the caller has to keep it alive.
    icon_->setContextMenu(contextMenu);
    icon_->show();
    // Qt puts the icon in a tray that appears later by itself; until then the
    // program has no way in but its windows.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        qCDebug(vezShell) << "No system tray on this desktop: the tray icon and its menu are not shown.";
}

void SystemTrayIcon::showNotification(NotificationType type, const QString& title, const QString& message,
                                      const QString& /*label*/, const QString& userInfo)
{
    if (!icon_)
        return;
    // Only the latest pair is kept, and a click reports that one.
    notificationType_ = type;
    userInfo_ = userInfo;
    // The last argument is a time in milliseconds, which the desktop may ignore.
    icon_->showMessage(title, message, QSystemTrayIcon::Information, 10000);
}

void SystemTrayIcon::showNotification(int type, const QString& title, const QString& message, const QString& label,
                                      const QString& userInfo)
{
    // The cast does not check the range; for a value that matches no case,
    // handleNotificationClick() does nothing.
    showNotification(static_cast<NotificationType>(type), title, message, label, userInfo);
}

void SystemTrayIcon::trayMessageClicked()
{
    Q_EMIT notificationClicked(notificationType_, userInfo_);
}

void SystemTrayIcon::onHostConnectionStateChanged(bool connected)
{
    hostConnected_ = connected;
    updateIcon();
}

void SystemTrayIcon::onActiveStateChanged(bool active)
{
    active_ = active;
    updateIcon();
}

void SystemTrayIcon::onSystemThemeChanged(bool /*isDark*/)
{
    updateIcon();
}

void SystemTrayIcon::updateIcon()
{
    const QString path = iconPath(hostConnected_, active_, themeDetector_->isDark());
    // An unchanged path is skipped, so activity that changes while the host is away does not set
    // the same icon again.
    if (!icon_ || path == currentIconPath_)
        return;
    currentIconPath_ = path;
    icon_->setIcon(QIcon(path));
}

void handleNotificationClick(NotificationType type, const QString& userInfo, const NotificationClickHandlers& handlers)
{
    switch (type) {
    case NotificationType::OpenUrl: {
        // fromUserInput() completes a bare host name to an http address; an absolute file path
        // becomes a file URL, which the scheme test refuses.
        const QUrl url = QUrl::fromUserInput(userInfo);
        const QString scheme = url.scheme();
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            qCDebug(vezShell) << "Notification link not opened (not an http or https address):" << userInfo;
            return;
        }
        if (handlers.openUrl)
            handlers.openUrl(url);
        else
            QDesktopServices::openUrl(url);
        return;
    }
    case NotificationType::FirmwareUpdate: {
        bool ok = false;
        std::uint64_t mac = userInfo.toULongLong(&ok, 10);
        // Text such as "12ab" is not a decimal number and is passed on as 0; the handler is called
        // all the same.
        if (!ok)
            mac = 0;
        if (handlers.jumpToFirmwareUpdate)
            handlers.jumpToFirmwareUpdate(mac);
        return;
    }
    }
}
