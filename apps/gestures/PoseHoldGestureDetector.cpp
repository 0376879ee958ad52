/*
 * Times how long one pose lasts with two timers that start and stop together. The hold timer's
 * timeout is forwarded as the detection and the shorter one reports progress by thirds; reset()
 * stops both when the pose is left or the detector is switched off.
 */
#include "apps/gestures/PoseHoldGestureDetector.h"

#include "bridge/hub/QVav.h"

#include <QTimer>

PoseHoldGestureDetector::PoseHoldGestureDetector(uint pose, int holdMilliseconds, QObject* parent)
    : AdvancedGestureInformer(true, parent)
    , targetPose_(pose)
    , holdTimer_(new QTimer(this))
    , progressTimer_(new QTimer(this))
{
    // Precise: the third progress step is due just before the detection.
    holdTimer_->setTimerType(Qt::PreciseTimer);
    holdTimer_->setInterval(holdMilliseconds);
    progressTimer_->setTimerType(Qt::PreciseTimer);
    // Integer division rounds down: 1000 ms gives 333, so the third step falls at 999 ms, ahead of
    // the detection.
    progressTimer_->setInterval(holdMilliseconds / 3);
    connect(holdTimer_, &QTimer::timeout, this, &PoseHoldGestureDetector::detected);
    connect(progressTimer_, &QTimer::timeout, this, [this] {
        progress_ += 1.0f / 3.0f;
        Q_EMIT progressChanged(progress_);
    });
}

void PoseHoldGestureDetector::connectVavSignals()
{
    storeConnection(connect(vav(), &QVav::poseChanged, this, &PoseHoldGestureDetector::onPose));
}

void PoseHoldGestureDetector::enabledChanged(bool enabled)
{
    if (!enabled)
        reset();
}

void PoseHoldGestureDetector::reset()
{
    // Read before the timers stop; a reset with no hold running must not emit cancelled().
    const bool holding = holdTimer_->isActive();
    holdTimer_->stop();
    progressTimer_->stop();
    progress_ = 0.0f;
    if (holding)
        Q_EMIT cancelled();
}

void PoseHoldGestureDetector::onPose(uint64_t, uint pose)
{
    // The same pose reported again also passes here, so it cancels the running hold and starts a
    // new one from zero.
    if (isEnabled() && lastPose_ == targetPose_)
        reset();
    if (isEnabled() && pose == targetPose_) {
        holdTimer_->start();
        progressTimer_->start();
        Q_EMIT began();
    }
    lastPose_ = pose;
}
