#pragma once

#include "apps/AppMenuController.h"
#include "apps/AppMenuWindow.h"
#include "apps/GeneralMouseApp.h"
#include "apps/GestureOverlay.h"
#include "apps/MousePointerController.h"
#include "apps/OverlayPointerController.h"
#include "apps/PreferencesMouseMoverParameterSource.h"
#include "apps/SystemOverlay.h"
#include "apps/gestures/AdvancedGestureProvider.h"
#include "apps/mapper/IConnectorInstallOffer.h"
#include "apps/mapper/ManagerInstallOffer.h"
#include "apps/mapper/IMapperMessages.h"
#include "apps/mapper/KeyboardMapperApp.h"
#include "apps/presenter/PresenterApp.h"
#include "bridge/agents/ActiveTracker.h"
#include "bridge/agents/ControlAgentManager.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "bridge/modes/ServerVavModeRequester.h"
#include "bridge/modes/VavModeInterpreter.h"
#include "bridge/modes/ZiziduServerHooks.h"
#include "bridge/platform/SystemMouse.h"
#include "datacollection/Trainer.h"
#include "datacollection/VavEventHandler.h"
#include "usage/Reporter.h"
#include "usage/VezUrezoraUsageReporter.h"
#include "hub/server/Server.h"
#include "scripting/ControlSchemeLoader.h"
#include "shell/DataCollectionWindow.h"
#include "shell/FirmwareMismatchPrompt.h"
#include "shell/GuideWindow.h"
#include "shell/MessageBoxConnectorPrompts.h"
#include "shell/NewSyncWarningPresenter.h"
#include "shell/NewSyncWarningWindow.h"
#include "shell/PrefWindow.h"
#include "shell/StartupChain.h"
#include "shell/SystemTrayIcon.h"
#include "shell/TrayMenu.h"
#include "shell/IVavArmbandsWindowHost.h"
#include "shell/VavArmbandsWindow.h"
#include "services/DebugConsole.h"
#include "services/InstallScriptPoller.h"
#include "services/PreferenceReporter.h"
#include "services/SettingsStore.h"
#include "services/ScreenChangeMonitor.h"
#include "services/SystemAppContextDetector.h"
#include "services/Updater.h"
#include "services/UsbDetector.h"
#include "services/VersionMonitor.h"
#include "services/platform/SysfsUsbDriveLocator.h"
#include "services/platform/XdgStartAtLogin.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class ControlSchemesWindow;
class TerminationSignals;

// The application object: the one composition root of the program. It owns
// every long-lived object as a member, declared in the order they are built so
// that they go in reverse by themselves; wires them; runs the start-up work
// once the event loop runs; and tears everything down in order on quit.
//
// Main thread only, except the SDK server's event slot (the hub's pump) and
// the client handler (the server's I/O thread).
class App : public QApplication, public IVavArmbandsWindowHost {
    Q_OBJECT

public:
    // `termination` (not owned) is watched from the start: a signal that ends
    // the session quits the program, also while a box shown during its
    // construction or its start-up is open.
    App(int& argc, char** argv, TerminationSignals* termination = nullptr);
    ~App() override;

    // The program is ending on a termination signal: start-up stops where
    // it is, and the exit code stays the tray Quit's.
    bool terminating() const;

    bool event(QEvent* event) override;

    // Opens or raises the getting-started guide; `contentType` 0 getting
    // started, 1 presentations, 2 menu, mouse and keyboard.
    void showGuide(int contentType = 0);
    void showDataCollectionWindow();
    // The tray's Quit: a data-collection window that holds unsaved records
    // asks first, and the program quits once it has closed.
    void quitFromTray();

    // IVavArmbandsWindowHost
    GestureOverlay* gestureOverlay() override { return &gestureOverlay_; }
    void showGettingStartedGuide() override { showGuide(0); }
    void updateTrayMenu();

private:
    // The constructor's body.
    void build(int argc, char** argv);
    void buildTrayMenu();
    TrayMenuState trayState() const;
    void showAbout();
    void onNotificationClicked(NotificationType type, const QString& userInfo);
    void onFirmwareVersionMismatched(uint64_t timestamp, QVav& vav, vav::FirmwareVersion haveVersion,
                                     vav::FirmwareVersion needVersion);
    void onUsbFirmwareMismatch(uint fromVid, uint fromPid, uint toVid, uint toPid);
    void connectArmbandEvents();
    void connectHubResets();
    void connectApplication();
    void installClientHandler();

    StartupSteps startupSteps();
    std::optional<QString> startServer();
    bool ensureDongle();
    void showLaunchWindow();
    void onHubDidReset();
    void reattachPairedOrvs();
    void showControlSchemesWindow();
    void promptCommandLineConnector();
    void closeWindowsNow();
    void onGuideStarted();
    void onGuideCompleted();

    // What the destructor undoes of the process-wide state (the tray icon,
    // the preferences' start-at-login entry); also from a constructor that
    // throws.
    void teardown();

    // First, so that signals are heard during all of the construction.
    TerminationSignals* const termination_;
    // Goes last of the members, also when a later member's constructor
    // throws: the tray icon, made by the first member that notifies through
    // it, must not outlive the application object.
    struct ProcessStateRelease {
        ~ProcessStateRelease();
    } processStateRelease_;
    // Opened before anything reads a setting; goes last but for the above.
    SettingsStore settingsStore_;
    // Handed to the preferences before anything reads them.
    XdgStartAtLogin startAtLogin_;
    NewSyncWarningPresenter newSyncWarning_;
    SystemMouse systemMouse_;
    vav_server::Server server_;
    ZiziduServerHooks serverHooks_;
    // The menu with its actions; built in the constructor's body.
    std::unique_ptr<TrayMenu> trayMenu_;
    QHub hub_;
    Reporter reporter_;
    VezUrezoraUsageReporter usageReporter_;
    VavModeInterpreter modeInterpreter_;
    ServerVavModeRequester serverModeRequester_;
    Updater updater_;
    SystemOverlay systemOverlay_;
    PreferencesMouseMoverParameterSource mouseMoverParameters_;
    OverlayPointerController overlayPointerController_;
    MousePointerController mousePointerController_;
    SystemAppContextDetector appContextDetector_;
    DebugConsole debugConsole_;
    AdvancedGestureProvider gestureProvider_;
    PresenterApp presenterApp_;
    // The mapper's install offer goes to the manager, which is built after
    // the mapper: the offer is handed over first and pointed at the manager
    // once it exists.
    ManagerInstallOffer installOffer_;
    MessageBoxMapperMessages mapperMessages_;
    KeyboardMapperApp keyboardMapperApp_;
    MessageBoxConnectorPrompts connectorPrompts_;
    ControlSchemeLoader connectorLoader_;
    ControlAgentManager controlAgentManager_;
    QPointer<ControlSchemesWindow> controlSchemesWindow_;
    GeneralMouseApp generalMouseApp_;
    AppMenuController appMenuController_;
    ActiveTracker activeTracker_;
    GestureOverlay gestureOverlay_;
    Trainer trainer_;
    VersionMonitor versionMonitor_;
    SysfsUsbDriveLocator usbDriveLocator_;
    UsbDetector usbDetector_;
    VavEventHandler vavEventHandler_;
    VavArmbandsWindow armbandsWindow_;
    PrefWindow prefWindow_;
    QPointer<DataCollectionWindow> dataCollectionWindow_;
    QPointer<GuideWindow> guideWindow_;
    QPointer<QTimer> startupTimer_;
    bool reattachPending_ = true;
    // Whether the store holds a paired armband; kept, see build().
    bool hasPairedArmbands_ = false;
    // Why the last hub reset's slots failed; set by them, read by the reset's caller.
    std::optional<QString> hubSetupFailure_;
    std::function<void(const std::string& clientAppId, bool connected)> clientHandler_;
    ScreenChangeMonitor screenChangeMonitor_;
    PreferenceReporter preferenceReporter_;
    InstallScriptPoller installScriptPoller_;

    FirmwareMismatchPrompt firmwareMismatchPrompt_;
    QByteArray commandLineConnector_;
};
