#include "shell/GuideWindow.h"

#include "apps/PositionPointerController.h"
#include "apps/PreferencesMouseMoverParameterSource.h"
#include "apps/gestures/FistPullDownGestureDetector.h"
#include "apps/gestures/FistTwistGestureDetector.h"
#include "apps/gestures/PitchMappingGestureDetector.h"
#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "bridge/modes/VavModeInterpreter.h"
#include "bridge/services/UniqueNames.h"
#include "common/TextForms.h"
#include "datacollection/GuideDataRecorder.h"
#include "datacollection/Trainer.h"
#include "usage/VezUrezoraUsageReporter.h"
#include "shell/GuideContent.h"
#include "shell/GuideWindowWrapper.h"
#include "shell/ShellWindowsResources.h"
#include "services/FirmwareUpdater.h"
#include "services/PairedOrvs.h"
#include "services/Preferences.h"
#include "services/QmlPoseConstants.h"
#include "services/ServicesBase.h"
#include "services/UsbDetector.h"
#include "services/VavIdState.h"
#include "services/platform/GecosUserInfo.h"

#include <QMessageBox>
#include <QPushButton>
#include <QQmlContext>
#include <QQmlProperty>
#include <QQuickItem>

namespace {

const QUrl kGuideQml(QStringLiteral("qrc:/guide.qml"));

QString proposedName(const IUserInfo* userInfo)
{
    const QString user = userInfo ? userInfo->displayName() : GecosUserInfo().displayName();
    return makeUniqueArmbandName(PairedOrvs::instance().names(), user);
}

} // namespace

GuideWindow::GuideWindow(QHub& hub, UsbDetector& usbDetector, VersionMonitor& versionMonitor,
                         VezUrezoraUsageReporter* usageReporter, Trainer& trainer,
                         VavModeInterpreter& modeInterpreter, const IUserInfo* userInfo,
                         std::chrono::milliseconds noAnswerTimeout)
    : hub_(hub)
    , modeInterpreter_(modeInterpreter)
    , usageReporter_(usageReporter)
    , wrapper_(new GuideWindowWrapper(this))
    , recorder_(new GuideDataRecorder(this, &hub))
    , firmwareUpdater_(new FirmwareUpdater(&versionMonitor, &usbDetector))
    , vavIdState_(new VavIdState)
    , mouseMoverParameters_(std::make_unique<PreferencesMouseMoverParameterSource>())
    , pointerMover_(new PositionPointerController(mouseMoverParameters_.get(), this))
    , fistTwistDetector_(new FistTwistGestureDetector(this))
    , fistPullDownDetector_(new FistPullDownGestureDetector(this))
    , pitchMappingDetector_(new PitchMappingGestureDetector(this))
    , defaultName_(proposedName(userInfo))
    , registrationServiceSet_(servicesUrlSet())
{
    initShellWindowsResources();
    firmwareUpdater_->setParent(this);
    vavIdState_->setParent(this);
    fistTwistDetector_->setEnabled(false);
    fistPullDownDetector_->setEnabled(false);
    pitchMappingDetector_->setEnabled(false);

    setWindowFlags(kDialogWindowFlags);
    QQmlContext* context = rootContext();
    context->setContextProperty(QStringLiteral("resourcePath"), resourcePathUrl());
    context->setContextProperty(QStringLiteral("preferences"), &Preferences::instance());
    context->setContextProperty(QStringLiteral("detector"), &usbDetector);
    context->setContextProperty(QStringLiteral("recorder"), recorder_);
    context->setContextProperty(QStringLiteral("firmwareUpdater"), firmwareUpdater_);
    context->setContextProperty(QStringLiteral("trainer"), &trainer);
    context->setContextProperty(QStringLiteral("defaultName"), defaultName_);
    context->setContextProperty(QStringLiteral("maxNameLength"), kMaxNameLength);
    context->setContextProperty(QStringLiteral("noAnswerTimeout"), int(noAnswerTimeout.count()));
    context->setContextProperty(QStringLiteral("guideWindow"), wrapper_);
    context->setContextProperty(QStringLiteral("hostConnected"), hub.isHostConnected());
    context->setContextProperty(QStringLiteral("pointerMover"), pointerMover_);
    context->setContextProperty(QStringLiteral("fistTwistDetector"), fistTwistDetector_);
    context->setContextProperty(QStringLiteral("fistPullDownDetector"), fistPullDownDetector_);
    context->setContextProperty(QStringLiteral("pitchMappingDetector"), pitchMappingDetector_);
    // Set on every show; present from the start so that nothing in the QML
    // reads an undefined name.
    context->setContextProperty(QStringLiteral("includePairing"), false);
    context->setContextProperty(QStringLiteral("guideContentType"), uint(GuideContent::GettingStarted));
    context->setContextProperty(QStringLiteral("vav"), static_cast<QObject*>(nullptr));

    connect(&hub, &QHub::hostConnectionStateChanged, this, &GuideWindow::onHostConnectionStateChanged);
    connect(&hub, &QHub::attached, this, &GuideWindow::onAttached);
    // A hub reset leaves the armband's object behind without a word.
    connect(&hub, &QHub::didReset, this, &GuideWindow::updateArmbandConnected);
    connect(&hub, &QHub::connected, this, [this](QVav& vav) {
        modeInterpreter_.applyModes(&vav);
        if (state_ == 2 && &vav == vav_)
            setState(2);
    });
    connect(&ActiveOrvs::instance(), &ActiveOrvs::changed, this, &GuideWindow::followActiveArmband);
    connect(this, &QmlViewTypeWidget::windowClosed, this, &GuideWindow::runCloseSteps);
    connect(&usbDetector, &UsbDetector::detectedUsbVavChanged, this,
            [this](bool detected) { record(detected ? "UsbVavDetected" : "UsbVavLost"); });
    connect(wrapper_, &GuideWindowWrapper::completed, this, &GuideWindow::onQmlCompleted);
    // Queued: the QML asks from inside its own handler, and showing the
    // guide again replaces the QML that is still running it.
    connect(wrapper_, &GuideWindowWrapper::showGuide, this, &GuideWindow::showGuide, Qt::QueuedConnection);
    connect(vavIdState_, &VavIdState::registrationStateChanged, this,
            [this](uint64_t mac, QmlVavIdConstants::RegistrationState state) {
                if (mac == macAddress_)
                    Q_EMIT wrapper_->registrationStateChanged(state);
            });
}

GuideWindow::~GuideWindow()
{
    // The QML goes first: it reads the objects below until then.
    setSource(QUrl());
    // The pointer reads its parameters until it goes.
    delete pointerMover_;
}

void GuideWindow::showGuide(uint contentType)
{
    const bool wasSetUp = state_ == 4;
    includePairing_ = !PairedOrvs::instance().hasPairedOrvs();
    if (includePairing_) {
        state_ = 0;
        macAddress_ = 0;
        name_.clear();
        setVav(nullptr);
    } else {
        state_ = 4;
        setVav(ActiveOrvs::instance().preferredVav());
    }
    if (wasSetUp != (state_ == 4))
        Q_EMIT wrapper_->completedVavSetupChanged();

    QQmlContext* context = rootContext();
    context->setContextProperty(QStringLiteral("includePairing"), includePairing_);
    context->setContextProperty(QStringLiteral("guideContentType"), contentType);

    // Loaded on every show, so that the guide starts over.
    setSource(QUrl());
    setSource(kGuideQml);
    setFixedSize(size());
    if (QQuickItem* root = rootObject())
        QQmlProperty(root, QStringLiteral("title")).connectNotifySignal(this, SLOT(showTitle()));
    showTitle();
    setWindowState(Qt::WindowNoState);
    raise();
    show();
    activateWindow();

    if (!modeInterpreter_.isRegistered(this))
        modeInterpreter_.addRequester(this);
    // Modes go out once the guide's own request is in place.
    modeInterpreter_.applyModes(vav_);
    Q_EMIT started();
}

QVav* GuideWindow::vav() const
{
    return vav_;
}

void GuideWindow::showTitle()
{
    QQuickItem* root = rootObject();
    if (root != nullptr)
        setWindowTitle(root->property("title").toString());
}

bool GuideWindow::isCompleted() const
{
    QQuickItem* root = rootObject();
    return root != nullptr && root->property("currentPage").toString() == QLatin1String("completed");
}

bool GuideWindow::refuseClose()
{
    record("WindowCloseAttempt");
    if (state_ == 4)
        return false;
    if (question_)
        return true;
    QMessageBox box(this);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(windowTitle());
    box.setText(QStringLiteral("You haven\u2019t set up your Vav armband."));
    box.setInformativeText(QStringLiteral("The Getting Started guide helps you set up your Vav armband. You can also "
                                          "use the Armband Manager to connect to your Vav armband."));
    box.setStandardButtons(QMessageBox::Cancel);
    QPushButton* close = box.addButton(QStringLiteral("Close"), QMessageBox::AcceptRole);
    box.setDefaultButton(close);
    // The application may close the guide while the question is open; the
    // guide, and the box on this stack with it, must outlive exec().
    question_ = &box;
    box.exec();
    question_ = nullptr;
    if (closing_) {
        deleteLater();
        return true;
    }
    return box.clickedButton() != close;
}

int GuideWindow::priority(QVav* vav) const
{
    return vav != nullptr && vav == vav_ ? kModePriority : 0;
}

unsigned GuideWindow::emgMode(QVav*) const
{
    return QmlPoseConstants::RmsMpf;
}

std::uint16_t GuideWindow::emgModeParameter(QVav*) const
{
    return 0;
}

unsigned GuideWindow::imuMode(QVav*) const
{
    return QmlPoseConstants::All;
}

bool GuideWindow::allowSleep(QVav*) const
{
    return true;
}

bool GuideWindow::classifierEnabled(QVav*) const
{
    return true;
}

bool GuideWindow::logEnabled(QVav*) const
{
    return false;
}

int GuideWindow::priority() const
{
    return kEventPriority;
}

void GuideWindow::focusInEvent(QFocusEvent* event)
{
    QmlViewTypeWidget::focusInEvent(event);
    windowFocused_ = true;
    Q_EMIT wrapper_->windowFocusedChanged(true);
    record("WindowFocusIn");
}

void GuideWindow::focusOutEvent(QFocusEvent* event)
{
    QmlViewTypeWidget::focusOutEvent(event);
    windowFocused_ = false;
    Q_EMIT wrapper_->windowFocusedChanged(false);
    record("WindowFocusOut");
}

void GuideWindow::setMacAddressText(const QString& text)
{
    macAddress_ = parseMacAddress(text.trimmed().toStdString(), "-");
    checkIsRegistered();
    attachStep();
}

void GuideWindow::setEnteredName(const QString& name)
{
    name_ = name;
    attachStep();
}

uint GuideWindow::registrationState() const
{
    return macAddress_ == 0 ? uint(QmlVavIdConstants::Unknown) : uint(vavIdState_->registrationState(macAddress_));
}

bool GuideWindow::registrationServiceAnswered() const
{
    return macAddress_ != 0 && vavIdState_->failureAnsweredByService(macAddress_);
}

void GuideWindow::checkIsRegistered()
{
    // Without a service the request would only fail, and the page would say
    // that a service could not be reached before the user tried anything.
    if (macAddress_ != 0 && registrationServiceSet_)
        vavIdState_->checkIsRegistered(macAddress_);
}

void GuideWindow::registerVav(const QString& email, bool subscribedToMarketing)
{
    vavIdState_->registerVav(macAddress_, email, name_, subscribedToMarketing);
    if (usageReporter_ != nullptr)
        usageReporter_->reportVavIdRegistration(macText());
}

void GuideWindow::registrationSkipped()
{
    if (usageReporter_ != nullptr)
        usageReporter_->reportVavIdRegistrationSkipped(macText());
}

void GuideWindow::closeGuide()
{
    runCloseSteps();
}

void GuideWindow::attachStep()
{
    if (macAddress_ == 0 || name_.isEmpty())
        return;
    if (state_ >= 2 && vav_ && vav_->macAddress() == macAddress_) {
        // The armband at this address is attached already: the user went
        // back to correct the address, which attached it under the name
        // entered before, and then confirmed a name. Only a changed name
        // is written; attaching again would wait for an attach that never
        // comes.
        if (state_ != 4 || name_ != writtenName_)
            setState(2);
        return;
    }
    if (vav_ && vav_->macAddress() != macAddress_) {
        // Attached by an address the user has since corrected: that armband
        // is not the one being set up.
        QVav* previous = vav_;
        setVav(nullptr);
        modeInterpreter_.applyModes(previous);
    }
    setState(1);
}

void GuideWindow::attachByMacWhenHostConnected()
{
    if (hub_.isHostConnected())
        hub_.attachByMacAddress(macAddress_);
}

void GuideWindow::setState(uint state)
{
    const bool wasSetUp = state_ == 4;
    enterState(state);
    // Once for the whole run of states: passing through 2 and 3 on the way
    // back to 4 changes nothing the QML sees.
    if (wasSetUp != (state_ == 4))
        Q_EMIT wrapper_->completedVavSetupChanged();
}

void GuideWindow::enterState(uint state)
{
    state_ = state;
    switch (state) {
    case 0:
        macAddress_ = 0;
        name_.clear();
        writtenName_.clear();
        setVav(nullptr);
        break;
    case 1:
        attachByMacWhenHostConnected();
        break;
    case 2:
        // An armband that dropped its link since it attached takes no name:
        // the guide stays here and names it when it connects again.
        if (vav_ && vav_->setName(name_)) {
            writtenName_ = name_;
            enterState(3);
        }
        break;
    case 3:
        enterState(4);
        break;
    case 4:
        setVav(vav_);
        break;
    default:
        break;
    }
}

void GuideWindow::setVav(QVav* vav)
{
    if (vav != linkedVav_) {
        disconnect(armbandLinkUp_);
        disconnect(armbandLinkDown_);
        linkedVav_ = vav;
        if (vav) {
            armbandLinkUp_ = connect(vav, &QVav::connected, this, &GuideWindow::updateArmbandConnected);
            armbandLinkDown_ = connect(vav, &QVav::disconnected, this, &GuideWindow::updateArmbandConnected);
        }
    }
    vav_ = vav;
    rootContext()->setContextProperty(QStringLiteral("vav"), vav);
    updateArmbandConnected();
    recorder_->setVav(vav);
    pointerMover_->setVav(vav);
    fistTwistDetector_->setVav(vav);
    fistPullDownDetector_->setVav(vav);
    pitchMappingDetector_->setVav(vav);
}

void GuideWindow::updateArmbandConnected()
{
    const bool connected = vav_ && !vav_->isDetached() && vav_->isConnected() && hub_.isHostConnected();
    if (connected == armbandConnected_)
        return;
    armbandConnected_ = connected;
    Q_EMIT wrapper_->armbandConnectedChanged();
}

void GuideWindow::followActiveArmband()
{
    if (state_ != 4 || closing_)
        return;
    const ActiveOrvs& orvs = ActiveOrvs::instance();
    QVav* current = includePairing_ ? orvs.vavForMacAddress(macAddress_) : orvs.preferredVav();
    if (current == nullptr || current == vav_)
        return;
    // The guide set this armband up: another object for it is taken only
    // once the one it has is gone with its hub.
    if (includePairing_ && vav_ && !vav_->isDetached())
        return;
    QVav* previous = vav_;
    setVav(current);
    if (previous)
        modeInterpreter_.applyModes(previous);
    modeInterpreter_.applyModes(current);
}

void GuideWindow::onHostConnectionStateChanged(bool connected)
{
    rootContext()->setContextProperty(QStringLiteral("hostConnected"), connected);
    updateArmbandConnected();
    if (connected && state_ == 1)
        hub_.attachByMacAddress(macAddress_);
    record(connected ? "DongleDetected" : "DongleLost");
}

void GuideWindow::onAttached(QVav& vav)
{
    if (state_ != 1 && state_ != 2)
        return;
    if (vav.macAddress() != macAddress_) {
        // Not the guide's armband. The hub connects to one address at a
        // time, so the attach that brought this one may have ended the
        // guide's: ask again, or the guide waits for good.
        if (state_ == 1 && !hub_.isAttachingTo(macAddress_))
            attachByMacWhenHostConnected();
        return;
    }
    vav_ = &vav;
    modeInterpreter_.applyModes(&vav);
    setState(2);
}

void GuideWindow::onQmlCompleted()
{
    modeInterpreter_.removeRequester(this);
    modeInterpreter_.applyModes(vav_);
    Q_EMIT completed();
}

void GuideWindow::runCloseSteps()
{
    if (closing_)
        return;
    closing_ = true;
    record("WindowClosed");
    modeInterpreter_.removeRequester(this);
    modeInterpreter_.applyModes(vav_);
    Q_EMIT completed();
    // Hidden first, so that the recorder ends its session and sends what it
    // holds: a window deleted while shown never tells its recorder.
    hide();
    if (question_) {
        // refuseClose() deletes the guide once its question has gone.
        question_->reject();
        return;
    }
    deleteLater();
}

void GuideWindow::record(const char* event)
{
    recorder_->recordEvent(QString::fromLatin1(event));
}

std::string GuideWindow::macText() const
{
    return formatMacAddress(macAddress_, "-");
}
