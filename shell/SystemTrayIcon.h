#pragma once

#include "bridge/services/ITrayNotifier.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;
class QUrl;
class SystemThemeDetector;

// What the user info of a notification holds.
enum class NotificationType {
    // A web address to open (http or https).
    OpenUrl = 0,
    // An armband's MAC as decimal text: a firmware update notice.
    FirmwareUpdate = 1,
};

// The notification-area icon: its image follows the dongle and activity
// state, it shows notification balloons and reports clicks on them. Qt picks
// the protocol: a StatusNotifierItem when a watcher is on the session bus,
// else an XEmbed icon in the X tray; without either the icon stays hidden and
// a debug line says so.
//
// One per process, made on first use by instance(). Its icon must not outlive
// the QApplication (destroying a tray icon without the platform integration
// can crash at exit): the application object calls destroyInstance() before
// its members go. Services that were handed the instance as their notifier
// may still call it after that; it then does nothing. Main thread only.
class SystemTrayIcon : public QObject, public ITrayNotifier {
    Q_OBJECT

public:
    static SystemTrayIcon& instance();
    // Hides and deletes the icon. The instance stays valid but inert for
    // those who hold it; the next instance() makes a new one.
    static void destroyInstance();

    // The image for a state: a resource path of the icon table.
    static QString iconPath(bool hostConnected, bool active, bool dark);

    // Makes the icon visible with `contextMenu` (not owned) as its menu.
    void show(QMenu* contextMenu);

    // Remembers the type and user info for a click, then shows the balloon for
    // 10 s. `label` (a button caption such as "Update") is not shown.
    void showNotification(NotificationType type, const QString& title, const QString& message, const QString& label,
                          const QString& userInfo);
    // ITrayNotifier: `type` is a NotificationType value.
    void showNotification(int type, const QString& title, const QString& message, const QString& label,
                          const QString& userInfo) override;

    bool hostConnected() const { return hostConnected_; }
    bool active() const { return active_; }
    // The resource path of the image shown now.
    QString currentIconPath() const { return currentIconPath_; }
    // The Qt icon; nullptr once destroyInstance() has run.
    QSystemTrayIcon* trayIcon() const { return icon_.get(); }

Q_SIGNALS:
    // The user clicked the most recent notification.
    void notificationClicked(NotificationType type, const QString& userInfo);

public Q_SLOTS:
    void trayMessageClicked();
    void onHostConnectionStateChanged(bool connected);
    void onActiveStateChanged(bool active);

private Q_SLOTS:
    void onSystemThemeChanged(bool isDark);

private:
    SystemTrayIcon();
    ~SystemTrayIcon() override;
    void updateIcon();

    bool hostConnected_ = false;
    bool active_ = false;
    std::unique_ptr<QSystemTrayIcon> icon_;
    QString userInfo_;
    NotificationType notificationType_ = NotificationType::OpenUrl;
    std::unique_ptr<SystemThemeDetector> themeDetector_;
    QString currentIconPath_;
};

// What a click on a notification does: OpenUrl opens the user info when it is
// an http or https address (the text can come from a connector file, so no
// other scheme is opened); FirmwareUpdate parses it as a decimal MAC (0 when
// it is not a number) and asks for that armband's firmware update.
struct NotificationClickHandlers {
    std::function<void(const QUrl&)> openUrl; // empty: QDesktopServices::openUrl
    std::function<void(std::uint64_t mac)> jumpToFirmwareUpdate;
};
void handleNotificationClick(NotificationType type, const QString& userInfo,
                             const NotificationClickHandlers& handlers);

Q_DECLARE_METATYPE(NotificationType)
