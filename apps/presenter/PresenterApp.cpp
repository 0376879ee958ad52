/*
 * Joins the presentation gestures to the rest of the system. The controller decides what a gesture
 * means; its signals and its IZoomer calls come back here and become overlay changes, injected
 * keys and usage reports. Active state, the application in front and the preferences flow the
 * other way, into the controller's enable flags. Keys seen by the global filter can end a zoom or
 * be reported as manual input, with ignoreNextKey_ keeping the presenter's own key presses out of
 * that path.
 */
#include "apps/presenter/PresenterApp.h"

#include "apps/AbstractPointerController.h"
#include "apps/presenter/SystemGlobalKeyboardMouseEventFilter.h"
#include "bridge/agents/ISystemOverlay.h"
#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QVav.h"
#include "bridge/platform/DefaultInputBackend.h"
#include "bridge/platform/KeyInjection.h"
#include "bridge/services/SettingsGroup.h"
#include "usage/VezUrezoraUsageReporter.h"
#include "services/Preferences.h"
#include "services/SystemAppContextDetector.h"

#include <QSettings>

namespace {

const char* const kGroup = "EmbeddedAgentState";
const char* const kUserEnabledKey = "EmbeddedAgentIsUserEnabled";
constexpr int kKeyLeft = 57;
constexpr int kKeyRight = 58;
constexpr int kPressAndRelease = 3;

// Gives each agent its own group: the presenter's is EmbeddedAgentState/com.virovov.presenter.
QString settingsGroup(const QString& identifier)
{
    return QString::fromLatin1(kGroup) + QLatin1Char('/') + identifier;
}

} // namespace

PresenterApp::PresenterApp(SystemAppContextDetector* detector, VezUrezoraUsageReporter* reporter,
                           ISystemOverlay* overlay, AbstractPointerController* overlayPointer,
                           AdvancedGestureProvider* provider, QObject* parent)
    : PresenterApp(detector, reporter, overlay, overlayPointer, provider, Seams{}, parent)
{
}

// The controller receives this object as its zoomer while construction is still under way, which
// works because its constructor merely stores the pointer. The preferred armband and the
// preferences are each read once and then followed, since their signals announce later changes but
// not the present value.
PresenterApp::PresenterApp(SystemAppContextDetector* detector, VezUrezoraUsageReporter* reporter,
                           ISystemOverlay* overlay, AbstractPointerController* overlayPointer,
                           AdvancedGestureProvider* provider, const Seams& seams, QObject* parent)
    : IVavControlAgent(parent)
    , detector_(detector)
    , reporter_(reporter)
    , overlay_(overlay)
    , keys_(seams.keys ? seams.keys : &defaultInputBackend())
    , filter_(seams.filter ? seams.filter : &SystemGlobalKeyboardMouseEventFilter::instance())
    , controller_(this, provider, overlayPointer, seams.waveInHoldMs)
{
    {
        QSettings settings;
        // Off until the user has enabled it: a missing key reads as false.
        userEnabled_ = withSettingsGroup(settings, settingsGroup(identifier()),
                                         [&] { return settings.value(kUserEnabledKey, false).toBool(); });
    }
    connect(detector_, &SystemAppContextDetector::activeAppChanged, this, &PresenterApp::onActiveAppChanged);
    connect(filter_, &SystemGlobalKeyboardMouseEventFilter::keyPressed, this, &PresenterApp::globalKeyDetected);
    connect(filter_, &SystemGlobalKeyboardMouseEventFilter::mouseButtonPressed, this,
            &PresenterApp::globalMouseButtonDetected);

    ActiveOrvs& orvs = seams.orvs ? *seams.orvs : ActiveOrvs::instance();
    setVav(orvs.preferredVav());
    connect(&orvs, &ActiveOrvs::preferredVavChanged, this, &PresenterApp::setVav);

    Preferences& preferences = Preferences::instance();
    controller_.setPointerEnabled(preferences.enablePresentationPointer());
    connect(&preferences, &Preferences::enablePresentationPointerChanged, this, [this, &preferences] {
        const bool enabled = preferences.enablePresentationPointer();
        controller_.setPointerEnabled(enabled);
        // Disabling the pointer only stops new gestures, so one that is showing or latched is
        // hidden here. The order does not block it, as Hidden passes the controller's check even
        // when the pointer is disabled.
        if (!enabled)
            controller_.setPointerState(PresentationController::Hidden);
    });
    overlay_->setPointerColor(preferences.presentationPointerColor());
    connect(&preferences, &Preferences::presentationPointerColorChanged, this,
            [this, &preferences] { overlay_->setPointerColor(preferences.presentationPointerColor()); });
    controller_.setZoomEnabled(preferences.enablePresentationZoom());
    connect(&preferences, &Preferences::enablePresentationZoomChanged, this,
            [this, &preferences] { controller_.setZoomEnabled(preferences.enablePresentationZoom()); });

    connect(&controller_, &PresentationController::stepAdvanced, this, &PresenterApp::advanceBuildStep);
    connect(&controller_, &PresentationController::stepRetracted, this, &PresenterApp::retractBuildStep);
    // Emitted on repeats too, whereas pointerStateChanged below fires on real changes, so one
    // change gives one report.
    connect(&controller_, &PresentationController::pointerVisibilityChanged, this,
            [this](bool visible, bool tail) { overlay_->setPointerVisible(visible, tail); });
    connect(&controller_, &PresentationController::pointerStateChanged, this,
            [this](PresentationController::PointerState state) {
                switch (state) {
                case PresentationController::Latched: reportAction(PresentationAction::LockPointer); break;
                case PresentationController::Shown: reportAction(PresentationAction::ShowPointer); break;
                case PresentationController::Hidden: reportAction(PresentationAction::HidePointer); break;
                }
            });
}

PresenterApp::~PresenterApp()
{
    filter_->remove();
}

// Two followers need the armband: this object for reports and user-action notices, the controller
// for poses, detectors and locking.
void PresenterApp::setVav(QVav* armband)
{
    ArmbandFollower::setVav(armband);
    controller_.setVav(armband);
}

QString PresenterApp::name() const
{
    return QStringLiteral("Presentation Mode");
}

QString PresenterApp::identifier() const
{
    // Also the key of the saved enabled state and the id in signals and reports, so changing it
    // would lose the user's stored choice.
    return QStringLiteral("com.virovov.presenter");
}

QString PresenterApp::supportedApplicationName() const
{
    // The case numbers are ActiveApp values and must stay in step with that enum. Values not
    // listed, 4 among them, give an empty name.
    switch (static_cast<int>(detector_->activeApp())) {
    case 1: return QStringLiteral("Keynote");
    case 2: return QStringLiteral("PowerPoint");
    case 3: return QStringLiteral("Prezi");
    case 5: return QStringLiteral("Google Slides");
    case 6: return QStringLiteral("Adobe Reader");
    case 7: return QStringLiteral("Adobe Acrobat");
    case 8: return QStringLiteral("LibreOffice Impress");
    case 9: return QStringLiteral("pdfpc");
    case 10: return QStringLiteral("Evince");
    case 11: return QStringLiteral("Okular");
    default: return {};
    }
}

void PresenterApp::setUserEnabled(bool enabled)
{
    // Setting the same value again writes nothing and emits nothing. A change is stored and
    // announced, but does not itself activate the presenter.
    if (enabled == userEnabled_)
        return;
    userEnabled_ = enabled;
    QSettings settings;
    withSettingsGroup(settings, settingsGroup(identifier()), [&] { settings.setValue(kUserEnabledKey, enabled); });
    Q_EMIT userEnabledChanged(identifier(), enabled);
}

void PresenterApp::setActive(bool active)
{
    // Taken before active_ is overwritten. The work below runs on a repeated call too; the signal
    // and the report at the end are sent on a real change only.
    const bool changed = active != active_;
    active_ = active;
    controller_.setActive(active);
    // Stepping needs both an active presenter and a presentation program in front;
    // onActiveAppChanged() applies the same rule when the program changes.
    controller_.setStepEnabled(isPresentationApplication(detector_->activeApp()) && active);
    if (active)
        filter_->install();
    else
        filter_->remove();
    // The controller's setActive() takes down a latched pointer but not one shown by a fist still
    // held, so the overlay is told directly.
    overlay_->setPointerVisible(false, controller_.tailEnabled());
    if (changed) {
        Q_EMIT activeChanged(identifier(), active);
        reporter_->reportEmbeddedAgentActiveChanged(identifier().toStdString(), active);
    }
}

QString PresenterApp::iconSource() const
{
    return QStringLiteral("assets/icons/agents/presentation-active.png");
}

QString PresenterApp::inactiveIconSource() const
{
    return QStringLiteral("assets/icons/agents/presentation-inactive.png");
}

bool PresenterApp::appliesTo(const QString&, const QString&) const
{
    // The presenter is offered everywhere because pointer and zoom work over any program;
    // sendStep() limits the keys to presentation programs.
    return true;
}

void PresenterApp::setZoomCenter(float x, float y)
{
    overlay_->setZoomCenter(x, y);
}

bool PresenterApp::zoom(float factor, bool force)
{
    // The overlay may decline. The controller gets that answer back and then keeps its zoom state,
    // and nothing is reported.
    const bool started = overlay_->setZoomFactor(factor, force);
    // A factor of 2.5 counts as zooming in, and 1.0 as zooming out.
    if (started)
        reportAction(factor > 1.0f ? PresentationAction::ZoomIn : PresentationAction::ZoomOut);
    return started;
}

bool PresenterApp::inPresentation() const
{
    return active_ && isPresentationApplication(detector_->activeApp());
}

void PresenterApp::onActiveAppChanged(ActiveApp activeApp)
{
    // Uses the application passed with the signal. The flag is updated while inactive as well,
    // when it comes out false.
    controller_.setStepEnabled(isPresentationApplication(activeApp) && active_);
    if (active_)
        reporter_->reportFocusedApplicationChanged(static_cast<int>(activeApp));
}

void PresenterApp::sendStep(int key, PresentationAction action)
{
    // Checked again at the moment of sending, so that an arrow key does not land in some other
    // program.
    if (!inPresentation())
        return;
    // The observer sees this key too; it is not the user's own input.
    ignoreNextKey_ = true;
    // The flag above must be set before this call, so that it is already up when the observer
    // reports the press. It covers a single press, which is what one step sends.
    sendKeyPress(*keys_, key, kPressAndRelease, 0);
    if (QVav* armband = vav())
        armband->notifyUserAction();
    // Reported after the key has gone out; a step stopped by the check above leaves no report.
    reportAction(action);
}

void PresenterApp::advanceBuildStep()
{
    sendStep(kKeyRight, PresentationAction::AdvanceBuildStep);
}

void PresenterApp::retractBuildStep()
{
    sendStep(kKeyLeft, PresentationAction::RetractBuildStep);
}

void PresenterApp::reportAction(PresentationAction action)
{
    // Armband events: nothing is reported while no armband is followed.
    if (QVav* armband = vav()) {
        reporter_->reportPresentationAction(armband->macAddressAsString().toStdString(),
                                            armband->firmwareVersionAsString().toStdString(),
                                            action);
    }
}

void PresenterApp::globalKeyDetected(Qt::Key key)
{
    // Swallows one key and clears the flag, so the next key counts as the user's again.
    if (ignoreNextKey_) {
        ignoreNextKey_ = false;
        return;
    }
    // The animation is asked about as well as the state, because the overlay can still be moving
    // when isZoomed() is already false. Escape works over any program while the presenter is
    // active, and is then still reported below if a presentation is in front.
    if (active_ && key == Qt::Key_Escape && (controller_.isZoomed() || overlay_->isZoomAnimating()))
        controller_.setZoom(false, true);
    if (inPresentation())
        reporter_->reportPresentationManualKeyInput(static_cast<int>(key));
}

void PresenterApp::globalMouseButtonDetected(Qt::MouseButton button)
{
    // Needs no counterpart to ignoreNextKey_, as the presenter injects keys but no clicks.
    if (inPresentation())
        reporter_->reportPresentationManualMouseInput(static_cast<int>(button));
}
