/*
 * Assembles the armband manager: it creates the list model, the firmware updater and the wrapper,
 * and hands them to the QML as context properties. The constructor loads no scene; showWindow()
 * supplies the source. The jump methods show the window, have the model announce the armband's
 * row, and then signal through the wrapper which tab to open.
 */
#include "shell/VavArmbandsWindow.h"

#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QHub.h"
#include "datacollection/Trainer.h"
#include "shell/IVavArmbandsWindowHost.h"
#include "shell/ShellWindowsResources.h"
#include "shell/VavArmbandsWindowWrapper.h"
#include "shell/VavListModel.h"
#include "services/FirmwareUpdater.h"
#include "services/UsbDetector.h"

#include <QQmlContext>

namespace {

// Longest armband name the window lets the user type, in UTF-8 bytes.
constexpr int kMaxNameLength = 20;

} // namespace

// Members are built in the order the header declares them, and orvs_ comes after listModel_. The
// model is therefore given the parameter orvs, as the member reference is not bound yet at that
// point.
VavArmbandsWindow::VavArmbandsWindow(IVavArmbandsWindowHost& app, QHub& hub, UsbDetector& usbDetector,
                                     VersionMonitor* versionMonitor, Trainer& trainer, ActiveOrvs& orvs)
    : wrapper_(new VavArmbandsWindowWrapper(this))
    , firmwareUpdater_(std::make_unique<FirmwareUpdater>(versionMonitor, &usbDetector))
    , app_(app)
    , listModel_(std::make_unique<VavListModel>(hub, app.gestureOverlay(), orvs))
    , orvs_(orvs)
{
    initShellWindowsResources();
    setWindowTitle(QStringLiteral("Vav Armband Manager"));
    setWindowFlags(kDialogWindowFlags);
    QQmlContext* context = rootContext();
    context->setContextProperty(QStringLiteral("vavArmbandsWindow"), wrapper_);
    context->setContextProperty(QStringLiteral("vavListModel"), listModel_.get());
    context->setContextProperty(QStringLiteral("maxNameLength"), kMaxNameLength);
    context->setContextProperty(QStringLiteral("detector"), &usbDetector);
    context->setContextProperty(QStringLiteral("firmwareUpdater"), firmwareUpdater_.get());
    context->setContextProperty(QStringLiteral("trainer"), &trainer);
    // A plain bool in the context is a snapshot and notifies nobody. The connection below sets the
    // property again on each host change, which makes the bindings re-evaluate.
    context->setContextProperty(QStringLiteral("hostConnected"), hub.isHostConnected());

    connect(&hub, &QHub::hostConnectionStateChanged, this, [context](bool connected) {
        context->setContextProperty(QStringLiteral("hostConnected"), connected);
    });
    connect(this, &QmlViewTypeWidget::windowClosed, wrapper_, &QmlViewTypeWrapper::windowClosed);
    connect(&trainer, &Trainer::classifierChanged, listModel_.get(), &VavListModel::onClassifierChanged);
}

VavArmbandsWindow::VavArmbandsWindow(IVavArmbandsWindowHost& app, QHub& hub, UsbDetector& usbDetector,
                                     VersionMonitor* versionMonitor, Trainer& trainer)
    : VavArmbandsWindow(app, hub, usbDetector, versionMonitor, trainer, ActiveOrvs::instance())
{
}

// Members are destroyed before the base class that holds the scene, so without this step the scene
// would outlive what it reads.
VavArmbandsWindow::~VavArmbandsWindow()
{
    // The scene reads the model and the updater through the context: it
    // goes first.
    setSource(QUrl());
}

void VavArmbandsWindow::showWindow()
{
    listModel_->reset();
    showQmlWindow(*this, QUrl(QStringLiteral("qrc:/VavArmbandsWindow.qml")));
}

// Selection comes before the signal because the tab opens for whichever armband is selected. For a
// MAC not in the list no selection is announced, yet the tab jump is still sent.
void VavArmbandsWindow::jumpToCalibrationTab(std::uint64_t macAddress)
{
    selectArmband(macAddress);
    Q_EMIT wrapper_->shouldJumpToCalibrationTab();
}

void VavArmbandsWindow::jumpToFirmwareUpdate(std::uint64_t macAddress)
{
    selectArmband(macAddress);
    Q_EMIT wrapper_->shouldJumpToFirmwareUpdate();
}

bool VavArmbandsWindow::refuseClose()
{
    return firmwareUpdater_->isUpdating();
}

// The window is shown first so that the scene is there to receive the selected index, and the
// index is computed from the rows read after the reset.
void VavArmbandsWindow::selectArmband(std::uint64_t macAddress)
{
    showWindow();
    listModel_->selectMacAddress(macAddress);
}
