/*
 * Turns armband poses and detector signals into pointer, zoom and step changes. Poses arrive in
 * onPose(), while the twist and hold detectors, registered with the provider, call back into
 * lambdas set up in the constructor. Both routes go through setPointerState() and setZoom(), which
 * check the enable flags, drive the pointer and the zoomer, and then have updateDetectors() work
 * out again which detectors may run. Steps are just emitted as signals for the owner to carry out.
 */
#include "apps/presenter/PresentationController.h"

#include "apps/AbstractPointerController.h"
#include "apps/IZoomer.h"
#include "apps/PoseNumbers.h"
#include "apps/gestures/AdvancedGestureProvider.h"
#include "bridge/hub/QVav.h"

using namespace pose_numbers;

namespace {

constexpr uint kUnlockHold = 1;
// Passed to the zoomer when zooming in; 1.0 is the unzoomed factor.
constexpr float kZoomIn = 2.5f;

} // namespace

PresentationController::PresentationController(IZoomer* zoomer, AdvancedGestureProvider* provider,
                                               AbstractPointerController* pointer, int waveInHoldMs, QObject* parent)
    : ArmbandFollower(parent)
    , zoomer_(zoomer)
    , provider_(provider)
    , pointer_(pointer)
    , waveInHold_(kWaveIn, waveInHoldMs)
{
    qRegisterMetaType<PresentationController::PointerState>("PresentationController::PointerState");
    // The provider is handed pointers to members of this object, so the destructor must take them
    // out again before they are destroyed.
    provider_->addInformer(&twist_);
    provider_->addInformer(&waveInHold_);

    connect(&twist_, &FistTwistGestureDetector::fistTwistLeftGestureDetected, this, [this] {
        if (!zoomed_ && pointerState_ != Latched)
            setPointerState(Latched);
    });
    connect(&twist_, &FistTwistGestureDetector::fistTwistRightGestureDetected, this, [this] {
        if (!zoomed_ && pointerState_ != Latched)
            setZoom(true, false);
    });
    connect(&waveInHold_, &AdvancedGestureInformer::began, this, [this] {
        // The ramp is feedback for a hold in progress, so it starts under the same conditions that
        // let the finished hold step back.
        if (vav() && !zoomed_ && pointerState_ != Latched && stepEnabled_)
            vav()->rampVibrationWithDuration(1000);
    });
    connect(&waveInHold_, &AdvancedGestureInformer::cancelled, this, [this] {
        // No state check here: a ramp that began earlier must stop even if the state has changed
        // since.
        if (vav())
            vav()->cancelRampVibration();
    });
    connect(&waveInHold_, &AdvancedGestureInformer::detected, this, [this] {
        if (!zoomed_ && pointerState_ != Latched && stepEnabled_)
            Q_EMIT stepRetracted();
    });
    // Connected before any outside receiver can be, so the pointer is centred before the owner
    // acts on the step.
    connect(this, &PresentationController::stepRetracted, this, [this] { pointer_->center(); });
    updateDetectors();
}

PresentationController::~PresentationController()
{
    provider_->removeInformer(&twist_);
    provider_->removeInformer(&waveInHold_);
}

void PresentationController::setVav(QVav* armband)
{
    ArmbandFollower::setVav(armband);
    twist_.setVav(armband);
    waveInHold_.setVav(armband);
    if (armband && active_)
        armband->unlock(kUnlockHold);
}

void PresentationController::connectVavSignals()
{
    storeConnection(connect(vav(), &QVav::poseChanged, this, &PresentationController::onPose));
    storeConnection(connect(vav(), &QVav::armSyncedChanged, this, &PresentationController::onArmSyncedChanged));
}

void PresentationController::onPose(uint64_t, uint pose)
{
    if (!active_)
        return;
    // Any pose after a fist ends the held pointer first. Fist then double tap goes Shown, Hidden,
    // then a step; a latched pointer is left for the double tap to end.
    if (lastPose_ == kFist && pointerState_ != Latched)
        setPointerState(Hidden);
    if (pose == kFist) {
        if (pointerState_ != Latched)
            setPointerState(Shown);
    } else if (pose == kDoubleTap) {
        pointer_->center();
        // One double tap does one thing: it ends the zoom, else the latch, else steps forward.
        if (zoomed_)
            setZoom(false, false);
        else if (pointerState_ == Latched)
            setPointerState(Hidden);
        else if (stepEnabled_)
            Q_EMIT stepAdvanced();
    }
    lastPose_ = pose;
}

void PresentationController::setPointerState(PointerState state)
{
    const bool allowed = active_ && pointerEnabled_;
    // Hiding is exempt from the check, so a pointer can still be taken down after the presenter or
    // the pointer was switched off.
    if (state != Hidden && !allowed)
        return;
    // The tail belongs to a latched pointer or to a fist made while zoomed; a plain fist gives
    // visible without tail.
    const bool tail = state == Latched || (state == Shown && zoomed_);
    if (state != pointerState_) {
        pointerState_ = state;
        pointer_->setActive(state != Hidden);
        Q_EMIT pointerStateChanged(state);
    }
    // Sent even when the state is unchanged, unlike pointerStateChanged.
    Q_EMIT pointerVisibilityChanged(state != Hidden, tail && tailEnabled_);
    updateDetectors();
    if (vav() && allowed)
        vav()->notifyUserAction();
}

void PresentationController::setZoom(bool on, bool force)
{
    const bool allowed = active_ && zoomEnabled_;
    // Zooming out is exempt, so a zoom can be ended after zooming was disabled or the presenter
    // stopped.
    if (on && !allowed)
        return;
    // The centre must be set before the zoom starts, as the zoomer takes it in a separate call.
    if (on)
        zoomer_->setZoomCenter(pointer_->x(), pointer_->y());
    // A refusal leaves zoomed_ and the detectors as they were.
    if (!zoomer_->zoom(on ? kZoomIn : 1.0f, force))
        return;
    if (vav() && zoomed_ != on && allowed)
        vav()->notifyUserAction();
    zoomed_ = on;
    updateDetectors();
}

void PresentationController::updateDetectors()
{
    const bool free = active_ && !zoomed_ && pointerState_ != Latched;
    twist_.setEnabled(free && (pointerEnabled_ || zoomEnabled_));
    // With the pointer on and zoom off, the twist detector runs but right twists are not allowed.
    // With zoom on and the pointer off, a left twist ends in setPointerState(), which refuses it.
    twist_.setRightAllowed(zoomEnabled_);
    waveInHold_.setEnabled(free && stepEnabled_);
}

void PresentationController::setActive(bool active)
{
    // Set first because the calls below read it: with active_ false, ending a zoom or latch does
    // not count as a user action on the armband.
    active_ = active;
    if (active)
        pointer_->center();
    else if (zoomed_)
        setZoom(false, true);
    else if (pointerState_ == Latched)
        setPointerState(Hidden);
    updateDetectors();
    if (QVav* armband = vav()) {
        if (active)
            armband->unlock(kUnlockHold);
        else
            armband->lock();
    }
}

void PresentationController::onArmSyncedChanged()
{
    QVav* armband = vav();
    if (armband && armband->armSynced()) {
        if (active_)
            armband->unlock(kUnlockHold);
        return;
    }
    // Reached when the armband is gone or has lost arm sync: a zoom or latch would otherwise stay
    // up with no gesture able to end it.
    if (zoomed_)
        setZoom(false, true);
    else if (pointerState_ == Latched)
        setPointerState(Hidden);
}

void PresentationController::setPointerEnabled(bool enabled)
{
    // Does not hide a pointer already showing; the caller does that with setPointerState(Hidden).
    pointerEnabled_ = enabled;
    updateDetectors();
}

void PresentationController::setStepEnabled(bool enabled)
{
    stepEnabled_ = enabled;
    updateDetectors();
}

void PresentationController::setZoomEnabled(bool enabled)
{
    zoomEnabled_ = enabled;
    updateDetectors();
}
