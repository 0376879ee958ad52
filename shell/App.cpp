#include "shell/App.h"

#include "bridge/control/ActiveOrvs.h"
#include "bridge/control/VavEventDistributor.h"
#include "bridge/services/DataLocations.h"
#include "datacollection/ApplicationUuid.h"
#include "hub/server/zizidu_server.h"
#include "scripting/ScriptApi.h"
#include "shell/ControlSchemesWindow.h"
#include "shell/GuideWindowWrapper.h"
#include "shell/KeyboardMapperWindow.h"
#include "shell/MessageBoxes.h"
#include "shell/TrainingWindow.h"
#include "services/HandOffWriter.h"
#include "services/PairedOrvs.h"
#include "services/Preferences.h"
#include "services/ShellLog.h"
#include "services/platform/TerminationSignals.h"

#include <QFile>
#include <QFileOpenEvent>
#include <QIcon>
#include <QScreen>

#include <stdexcept>

namespace {

const char* const kLaunchWindowVariable = "VAV_CONNECT_LAUNCH_WINDOW";
const char* const kMidiPortVariable = "VAV_CONNECT_MIDI_PORT_NAME";

// A C callback of the SDK server; `userData` is the handler, which the App
// keeps until it has withdrawn it.
void clientHandlerTrampoline(zizidu_server_client_t* client, void* userData)
{
    auto* handler = static_cast<std::function<void(const std::string&, bool)>*>(userData);
    // The record is ours to release.
    const std::unique_ptr<zizidu_server_client_t, void (*)(void*)> record(client, &zizidu_server_free_string);
    try {
        const char* appId = zizidu_server_client_app_id(client);
        (*handler)(appId != nullptr ? std::string(appId) : std::string(), zizidu_server_client_connected(client) != 0);
    } catch (const std::exception& e) {
        qCWarning(vezShell) << "client report failed:" << e.what();
    }
}

} // namespace

namespace {

// The first thing the application object does: from now on a termination
// signal quits, also out of the nested loop of a box shown during the
// construction (QCoreApplication::exit ends every loop that runs).
TerminationSignals* watchTermination(TerminationSignals* termination)
{
    if (termination) {
        QObject::connect(termination, &TerminationSignals::terminationRequested, qApp,
                         [] { QCoreApplication::exit(0); });
        termination->watch();
    }
    return termination;
}

// Before any member reads a preference: start at login is the XDG entry.
XdgStartAtLogin& installStartAtLogin(XdgStartAtLogin& startAtLogin)
{
    Preferences::instance().setStartAtLogin(&startAtLogin);
    return startAtLogin;
}

ControlSchemeLoader::Services loaderServices(DebugConsole& console, SystemOverlay& overlay, SystemMouse& mouse,
                                             IPointerController& presentationPointer,
                                             IPointerController& mousePointer)
{
    ControlSchemeLoader::Services services;
    services.console = &console;
    services.systemOverlay = &overlay;
    services.systemMouse = &mouse;
    services.presentationPointer = &presentationPointer;
    services.mousePointer = &mousePointer;
    return services;
}

} // namespace

App::App(int& argc, char** argv, TerminationSignals* termination)
    : QApplication(argc, argv)
    , termination_(watchTermination(termination))
    , settingsStore_()
    , startAtLogin_()
    , newSyncWarning_([this] { showGuide(0); })
    // Through Qt's log, whose limit on repeated lines bounds what a refused
    // client's retries can write.
    , server_([](const std::string& line) { qCWarning(vezShell).noquote() << QString::fromStdString(line); })
    , serverHooks_(server_.handle())
    , usageReporter_(&reporter_, loadApplicationUuid().toStdString(), Preferences::instance().allowDataCollection())
    , serverModeRequester_(serverHooks_, modeInterpreter_)
    , updater_(&SystemTrayIcon::instance())
    , overlayPointerController_(&mouseMoverParameters_, &systemOverlay_)
    , mousePointerController_(&mouseMoverParameters_, &systemMouse_)
    , presenterApp_(&appContextDetector_, &usageReporter_, &systemOverlay_, &overlayPointerController_,
                    &gestureProvider_)
    , keyboardMapperApp_(
          [this] {
              KeyboardMapperCollaborators collaborators;
              collaborators.console = &debugConsole_;
              collaborators.systemOverlay = &systemOverlay_;
              collaborators.systemMouse = &systemMouse_;
              collaborators.overlayPointerController = &overlayPointerController_;
              collaborators.mousePointerController = &mousePointerController_;
              return collaborators;
          }(),
          &usageReporter_,
          [this] {
              KeyboardMapperApp::Services services;
              services.installOffer = &installOffer_;
              services.messages = &mapperMessages_;
              services.windowFactory = KeyboardMapperWindow::factory();
              return services;
          }())
    , connectorLoader_(loaderServices(debugConsole_, systemOverlay_, systemMouse_, overlayPointerController_,
                                      mousePointerController_))
    , controlAgentManager_(
          [this] {
              ControlAgentManager::Services services;
              services.overlay = &systemOverlay_;
              services.overlayPointerController = &overlayPointerController_;
              services.mousePointerController = &mousePointerController_;
              services.appContextDetector = &appContextDetector_;
              services.loader = &connectorLoader_;
              services.prompts = &connectorPrompts_;
              services.tray = &SystemTrayIcon::instance();
              services.usageReporter = &usageReporter_;
              services.preferences = &Preferences::instance();
              services.showControlSchemesWindow = [this] { showControlSchemesWindow(); };
              // Once the tray icon is up: see build().
              services.loadInstalledLater = true;
              return services;
          }(),
          {&presenterApp_, &keyboardMapperApp_})
    , generalMouseApp_(&debugConsole_, &systemOverlay_, &systemMouse_, &overlayPointerController_, &usageReporter_)
    , appMenuController_(
          AppMenuController::MouseApp{[this] { return generalMouseApp_.isMouseControlEnabled(); },
                                      [this](bool enabled) { generalMouseApp_.setMouseControlEnabled(enabled); },
                                      [this](QVav* vav) { generalMouseApp_.setVav(vav); }},
          &controlAgentManager_, &usageReporter_)
    , activeTracker_(hub_, controlAgentManager_, serverHooks_)
    , gestureOverlay_(&usageReporter_, &gestureProvider_)
    , trainer_(&gestureOverlay_, modeInterpreter_, hub_)
    , versionMonitor_(&SystemTrayIcon::instance(), firmwareCacheDirectory(), builtInFirmwareDirectory())
    , usbDetector_(&usbDriveLocator_)
    , vavEventHandler_(&usageReporter_, &versionMonitor_, &newSyncWarning_)
    , armbandsWindow_(*this, hub_, usbDetector_, &versionMonitor_, trainer_)
    , prefWindow_(&usageReporter_)
    , screenChangeMonitor_([this] { usageReporter_.reportSystemScreenCount(QGuiApplication::screens().size()); })
    , preferenceReporter_(&usageReporter_)
    , installScriptPoller_(&controlAgentManager_)
    , firmwareMismatchPrompt_([this] {
        FirmwareMismatchPrompt::Hooks hooks;
        hooks.pairingGuideOpen = [this] { return guideWindow_ && guideWindow_->includePairing(); };
        hooks.closeGuide = [this] {
            if (guideWindow_)
                guideWindow_->wrapper().closeGuide();
        };
        hooks.stopAttaching = [this] { hub_.stopAttaching(); };
        hooks.jumpToFirmwareUpdate = [this](std::uint64_t mac) { armbandsWindow_.jumpToFirmwareUpdate(mac); };
        hooks.ensureDongle = [this] { ensureDongle(); };
        return hooks;
    }())
{
    try {
        build(argc, argv);
    } catch (...) {
        // The members go next: nothing of this process may keep pointing
        // at them.
        teardown();
        throw;
    }
}

void App::build(int argc, char** argv)
{
    installStartAtLogin(startAtLogin_);
    installOffer_.setManager(&controlAgentManager_);
    trainer_.setWindowFactory(TrainingWindow::factory());
    gestureOverlay_.setJumpToCalibrationTab([this](std::uint64_t mac) { armbandsWindow_.jumpToCalibrationTab(mac); });

    setQuitOnLastWindowClosed(false);
    setWindowIcon(QIcon(QStringLiteral(":/assets/appicon")));

    // Listing the stored armbands costs as much as there are of them, and
    // the menu asks each time it opens: asked once, and again when the
    // paired count changes.
    hasPairedArmbands_ = PairedOrvs::instance().hasPairedOrvs();
    connect(&PairedOrvs::instance(), &PairedOrvs::pairedCountChanged, this,
            [this] { hasPairedArmbands_ = PairedOrvs::instance().hasPairedOrvs(); });

    // The icon comes first: a box of the start-up (an unreadable settings
    // file, a listed connector that cannot be read) waits for the user, who
    // must see that the program runs.
    buildTrayMenu();

    if (settingsStore_.problem() != SettingsStore::Problem::None)
        showSettingsProblemBox(settingsStore_.message());
    controlAgentManager_.loadInstalledConnectors();

    // An earlier installation's settings are brought up to this version.
    NewSyncWarningPresenter::runStoredVersionCheck(
        {[this] { controlAgentManager_.reloadConnectors(); },
         [this] { controlAgentManager_.loadScriptsDirectory(); },
         [] { Preferences::instance().setStartAutomatically(true); }});

    connectArmbandEvents();
    connectHubResets();
    connectApplication();

    installClientHandler();

    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    startupTimer_ = timer;
    connect(timer, &QTimer::timeout, this, [this] {
        if (!terminating())
            runStartup(startupSteps());
    });

    if (!hasPairedArmbands_)
        showGuide(0);

    if (qEnvironmentVariableIsSet(kMidiPortVariable))
        setMidiOutputPortName(qgetenv(kMidiPortVariable).toStdString());

    timer->start(0);
    installScriptPoller_.start();

    // The connector named on the command line is offered once start-up
    // is through, so its question's nested loop cannot run the start-up
    // work under a half-built application. Made absolute here, as a second
    // start does: a connector used in place (developer mode) is stored by
    // its path, and must be found again from another folder.
    if (argc > 1 && argv[1][0] != '\0')
        commandLineConnector_ = HandOffWriter::absolutePath(QByteArray(argv[1]));

    usageReporter_.reportSystemScreenCount(QGuiApplication::screens().size());
    preferenceReporter_.reportVavPreferences();
    preferenceReporter_.reportAppPreferences();
}

App::~App()
{
    teardown();
}

void App::teardown()
{
    // The client handler goes first: the server may report disconnects while
    // it shuts down, and the reporter it calls goes before the server.
    zizidu_server_set_client_handler(server_.handle(), nullptr, nullptr, nullptr);
    clientHandler_ = nullptr;

    closeWindowsNow();
    // The tray icon must not outlive the application's platform integration.
    SystemTrayIcon::destroyInstance();
    trayMenu_.reset();
    Preferences::instance().setStartAtLogin(nullptr);
}

App::ProcessStateRelease::~ProcessStateRelease()
{
    SystemTrayIcon::destroyInstance();
    Preferences::instance().setStartAtLogin(nullptr);
}

bool App::terminating() const
{
    return termination_ && termination_->requested();
}

void App::closeWindowsNow()
{
    // The event loop is over: windows are deleted here, not later, while the
    // hub, the mode interpreter and the reporter they use still exist.
    newSyncWarning_.closeWindow();
    if (GuideWindow* guide = guideWindow_.data()) {
        guide->wrapper().closeGuide();
        delete guide;
    }
    delete dataCollectionWindow_.data();
    delete controlSchemesWindow_.data();
    prefWindow_.close();
}

bool App::event(QEvent* event)
{
    if (event->type() == QEvent::FileOpen) {
        controlAgentManager_.promptInstallConnector(static_cast<QFileOpenEvent*>(event)->file());
        return true;
    }
    return QApplication::event(event);
}

void App::connectArmbandEvents()
{
    vavEventHandler_.listenTo(hub_);
    // An armband that connects to a new hub (after a reset) starts in its
    // defaults: the modes the open windows and apps ask for go to it again.
    modeInterpreter_.followConnections(hub_);
    connect(&hub_, &QHub::firmwareVersionMismatched, this, &App::onFirmwareVersionMismatched);
    connect(&hub_, &QHub::connected, &gestureOverlay_, &GestureOverlay::onArmbandConnected);
    connect(&hub_, &QHub::disconnected, &gestureOverlay_, &GestureOverlay::onVavDisconnected);
    connect(&systemOverlay_, &AbstractSystemOverlay::willBeginZoom, &gestureOverlay_, &GestureOverlay::willBeginZoom);
    connect(&systemOverlay_, &AbstractSystemOverlay::didBeginZoom, &gestureOverlay_, &GestureOverlay::didBeginZoom);
    connect(&armbandsWindow_, &VavArmbandsWindow::classifierTypeChanged, &vavEventHandler_,
            &VavEventHandler::onClassifierChanged);
    connect(&armbandsWindow_, &VavArmbandsWindow::createCustomClassifier, &vavEventHandler_,
            &VavEventHandler::onCustomClassifierCreated);
}

void App::connectHubResets()
{
    // Runs inside QHub::reset, before the old hub goes. A failure here
    // fails the reset: the server would go on naming the old hub's armbands.
    connect(
        &hub_, &QHub::willReset, this,
        [this] {
            char* error = nullptr;
            zizidu_server_reset_armbands(server_.handle(), &error);
            try {
                throwOnServerError(error);
            } catch (const std::exception& e) {
                hubSetupFailure_ = QStringLiteral("the SDK server cannot let go of the armbands: ") +
                                   QString::fromUtf8(e.what());
                throw;
            }
        },
        Qt::DirectConnection);
    connect(&hub_, &QHub::didReset, this, &App::onHubDidReset, Qt::DirectConnection);
    connect(&hub_, &QHub::hostConnectionStateChanged, this, [this](bool connected) {
        if (connected && reattachPending_) {
            reattachPairedOrvs();
            reattachPending_ = false;
        }
        updateTrayMenu();
    });
}

void App::connectApplication()
{
    // Sent on the way out, before the loop returns.
    connect(this, &QCoreApplication::aboutToQuit, this, [this] { usageReporter_.reportApplicationExit(); });
    connect(&usbDetector_, &UsbDetector::detectedUsbFirmwareMismatch, this, &App::onUsbFirmwareMismatch);
    connect(&ActiveOrvs::instance(), &ActiveOrvs::preferredVavChanged, this, [this] {
        updateTrayMenu();
        showLaunchWindow();
    });
    connect(&Preferences::instance(), &Preferences::allowDataCollectionChanged, this,
            [this] { usageReporter_.applyAllowDataCollectionChange(Preferences::instance().allowDataCollection()); });
    connect(&controlAgentManager_, &ControlAgentManager::controlSchemeInstalledChanged, this,
            [this](const QString& scriptId, bool loaded) {
                if (loaded)
                    controlAgentManager_.showControlSchemesWindow();
                keyboardMapperApp_.onControlSchemeInstalledChanged(scriptId, loaded);
            });
    connect(&controlAgentManager_, &ControlAgentManager::controlSchemeReloaded, &keyboardMapperApp_,
            &KeyboardMapperApp::onControlSchemeReloaded);
    connect(&Preferences::instance(), &Preferences::developerModeChanged, &controlAgentManager_,
            &ControlAgentManager::developerModeChanged);
    connect(&generalMouseApp_, &GeneralMouseApp::mouseControlDisabled, &appMenuController_,
            &AppMenuController::onMouseControlDisabled);
}

void App::installClientHandler()
{
    clientHandler_ = [this](const std::string& clientAppId, bool connected) {
        usageReporter_.reportClientConnectionChanged(clientAppId, connected);
    };
    char* error = nullptr;
    zizidu_server_set_client_handler(server_.handle(), &clientHandlerTrampoline, &clientHandler_, &error);
    throwOnServerError(error);
}

StartupSteps App::startupSteps()
{
    StartupSteps steps;
    steps.startServer = [this] { return startServer(); };
    steps.showStartupError = [](const QString& reason) {
        qCWarning(vezShell) << "Start-up stopped:" << reason;
        showStartupErrorBox(reason);
    };
    steps.resetHub = [this] {
        ActiveOrvs::instance().clear();
        hubSetupFailure_.reset();
        HubReset result;
        result.found = hub_.reset();
        result.failure = hubSetupFailure_;
        return result;
    };
    steps.dongleDialog = [](const std::function<bool()>& retry) { return runDongleMissingDialog(retry); };
    steps.showLaunchWindow = [this] { showLaunchWindow(); };
    steps.afterStartup = [this] { promptCommandLineConnector(); };
    // A box that returned because a signal ends the program is no failure:
    // the exit code stays the one the signal's quit asked for.
    steps.exit = [this](int code) {
        if (!terminating())
            QCoreApplication::exit(code);
    };
    return steps;
}

std::optional<QString> App::startServer()
{
    char* error = nullptr;
    const zizidu_server_result_t result = zizidu_server_listen(server_.handle(), 0, &error);
    if (result == 0)
        return std::nullopt;
    QString reason = QStringLiteral("the SDK server does not listen");
    try {
        throwOnServerError(error);
    } catch (const std::exception& e) {
        reason = QString::fromUtf8(e.what());
    }
    if (result == ZIZIDU_SERVER_PORT_IN_USE) {
        qCWarning(vezShell) << "The SDK server does not listen:" << reason;
        reason = QStringLiteral("port %1 on 127.0.0.1 is in use by another program, perhaps Vez Urezora started "
                                "by another user of this computer. Vez Urezora needs that port for the programs "
                                "that use your armband: quit the other program, then start Vez Urezora again.")
                     .arg(ZIZIDU_SERVER_DEFAULT_PORT);
    }
    // The program ends with the box: the guide would wait behind it for an
    // adapter that is there.
    if (GuideWindow* guide = guideWindow_.data())
        guide->wrapper().closeGuide();
    return reason;
}

bool App::ensureDongle()
{
    return ::ensureDongle(startupSteps());
}

void App::showLaunchWindow()
{
    const QByteArray name = qgetenv(kLaunchWindowVariable);
    if (name == "Guide") {
        if (!hasPairedArmbands_ || ActiveOrvs::instance().preferredVav() != nullptr)
            showGuide(0);
    } else if (name == "Pref") {
        prefWindow_.showWindow();
    } else if (name == "VavArmbands") {
        armbandsWindow_.showWindow();
    }
}

void App::onHubDidReset()
{
    // Runs inside QHub::reset, which fails when this throws: a hub the SDK
    // server does not hear would leave every SDK client without events.
    try {
        hub_.setLockingPolicy(0);
        hub_.addDeviceListener(&server_);
    } catch (const std::exception& e) {
        hubSetupFailure_ = QStringLiteral("the new hub cannot be set up: ") + QString::fromUtf8(e.what());
        throw;
    }
    reattachPending_ = true;
}

void App::reattachPairedOrvs()
{
    const std::vector<std::uint64_t> macs = PairedOrvs::instance().attachedMacAddresses();
    if (!macs.empty())
        hub_.pairWithAny(macs);
}

void App::showGuide(int contentType)
{
    if (GuideWindow* guide = guideWindow_.data()) {
        // A guide that is pairing an armband is not interrupted.
        if (guide->includePairing())
            return;
        guide->setWindowState(Qt::WindowNoState);
        guide->raise();
        guide->show();
        guide->activateWindow();
        return;
    }
    auto* guide = new GuideWindow(hub_, usbDetector_, versionMonitor_, &usageReporter_, trainer_, modeInterpreter_);
    guideWindow_ = guide;
    connect(guide, &GuideWindow::started, this, &App::onGuideStarted);
    connect(guide, &GuideWindow::completed, this, &App::onGuideCompleted);
    guide->showGuide(uint(contentType));
}

void App::onGuideStarted()
{
    appMenuController_.setEnabled(false);
    gestureOverlay_.setShouldForceHideWindows(true);
    if (GuideWindow* guide = guideWindow_.data())
        VavEventDistributor::instance().addRequester(static_cast<VavEventRequester*>(guide));
}

void App::onGuideCompleted()
{
    appMenuController_.setEnabled(true);
    gestureOverlay_.setShouldForceHideWindows(false);
    if (GuideWindow* guide = guideWindow_.data())
        VavEventDistributor::instance().removeRequester(static_cast<VavEventRequester*>(guide));
    updateTrayMenu();
}

void App::showDataCollectionWindow()
{
    if (dataCollectionWindow_)
        return;
    auto* window = new DataCollectionWindow(hub_, modeInterpreter_);
    dataCollectionWindow_ = window;
    window->setWindowState(Qt::WindowNoState);
    window->raise();
    window->show();
    window->activateWindow();
    gestureOverlay_.setShouldForceHideWindows(true);
    connect(window, &QmlViewTypeWidget::windowClosed, this, [this, window] {
        gestureOverlay_.setShouldForceHideWindows(false);
        window->deleteLater();
        updateTrayMenu();
    });
}

void App::quitFromTray()
{
    DataCollectionWindow* window = dataCollectionWindow_.data();
    if (window && window->isVisible() && window->hasUnsavedRecords())
        window->closeThen([] { QCoreApplication::quit(); });
    else
        QCoreApplication::quit();
}

void App::buildTrayMenu()
{
    TrayMenuCallbacks callbacks;
    callbacks.showArmbandManager = [this] { armbandsWindow_.showWindow(); };
    callbacks.showApplicationManager = [this] { controlAgentManager_.showControlSchemesWindow(); };
    callbacks.showKeyboardMapper = [this] { keyboardMapperApp_.showKeyboardMapperWindow(); };
    callbacks.showPreferences = [this] { prefWindow_.showWindow(); };
    callbacks.showDataCollection = [this] { showDataCollectionWindow(); };
    callbacks.showGuide = [this](int contentType) { showGuide(contentType); };
    callbacks.showAbout = [this] { showAbout(); };
    callbacks.checkForUpdates = [this] { updater_.checkForUpdatesWithUi(); };
    callbacks.quit = [this] { quitFromTray(); };
    trayMenu_ = std::make_unique<TrayMenu>(std::move(callbacks), qEnvironmentVariableIsSet("VAV_CONNECT_FIELD_MODE"),
                                           [this] { return trayState(); });

    SystemTrayIcon& tray = SystemTrayIcon::instance();
    tray.show(trayMenu_->menu());
    connect(&tray, &SystemTrayIcon::notificationClicked, this, &App::onNotificationClicked);
    connect(&hub_, &QHub::hostConnectionStateChanged, &tray, &SystemTrayIcon::onHostConnectionStateChanged);
    connect(&activeTracker_, &ActiveTracker::activeChanged, this, [this](bool active) {
        SystemTrayIcon::instance().onActiveStateChanged(active);
        updateTrayMenu();
    });
    updateTrayMenu();
}

TrayMenuState App::trayState() const
{
    TrayMenuState state;
    state.blocked = (guideWindow_ && !guideWindow_->isCompleted()) || dataCollectionWindow_;
    state.hostConnected = hub_.isHostConnected();
    state.active = activeTracker_.isActive();
    state.hasPreferredArmband = ActiveOrvs::instance().preferredVav() != nullptr;
    state.hasPairedArmbands = hasPairedArmbands_;
    return state;
}

void App::updateTrayMenu()
{
    if (trayMenu_)
        trayMenu_->update(trayState());
}

void App::showAbout()
{
    showAboutBox();
}

void App::onNotificationClicked(NotificationType type, const QString& userInfo)
{
    NotificationClickHandlers handlers;
    handlers.jumpToFirmwareUpdate = [this](std::uint64_t mac) { armbandsWindow_.jumpToFirmwareUpdate(mac); };
    handleNotificationClick(type, userInfo, handlers);
}

void App::onFirmwareVersionMismatched(uint64_t, QVav& vav, vav::FirmwareVersion haveVersion, vav::FirmwareVersion)
{
    // The boxes' nested loops may reset the hub and delete `vav`: only its
    // MAC goes on.
    firmwareMismatchPrompt_.onFirmwareVersionMismatched(vav.macAddress(), haveVersion);
}

void App::onUsbFirmwareMismatch(uint fromVid, uint fromPid, uint toVid, uint toPid)
{
    showUsbFirmwareMismatchBox(fromVid, fromPid, toVid, toPid);
}

void App::showControlSchemesWindow()
{
    if (!controlSchemesWindow_)
        controlSchemesWindow_ = new ControlSchemesWindow(controlAgentManager_);
    controlSchemesWindow_->showWindow();
}

void App::promptCommandLineConnector()
{
    if (commandLineConnector_.isEmpty())
        return;
    const QByteArray path = commandLineConnector_;
    commandLineConnector_.clear();
    controlAgentManager_.promptInstallConnector(QFile::decodeName(path));
}
