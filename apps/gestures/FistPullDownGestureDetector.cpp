/*
 * Recognises a fist that is made at one arm height and released while moving toward another.
 * Orientation samples keep the current pitch and a short history of its changes, and drive the
 * readiness and progress signals; pose changes start the gesture and judge it at release. Both
 * paths share the canStart_ and started_ flags, and reset() clears these with the history but
 * keeps the last pitch.
 */
#include "apps/gestures/FistPullDownGestureDetector.h"

#include "apps/PoseNumbers.h"
#include "bridge/hub/QVav.h"

#include <numeric>

using namespace pose_numbers;

namespace {

constexpr std::size_t kHistoryLength = 50;
constexpr float kRaised = 0.88f;
constexpr float kLowered = 0.8f;
// The gap between raised and lowered is hysteresis: a pitch wavering around 0.85 does not toggle
// readiness.
constexpr float kReversedStart = 0.5f;
constexpr float kPredictionScale = 20.0f;

} // namespace

FistPullDownGestureDetector::FistPullDownGestureDetector(QObject* parent)
    : AdvancedGestureDetector(true, parent)
{
}

void FistPullDownGestureDetector::setIsReversed(bool reversed)
{
    if (reversed == reversed_)
        return;
    reversed_ = reversed;
    Q_EMIT isReversedChanged();
}

void FistPullDownGestureDetector::connectVavSignals()
{
    storeConnection(connect(vav(), &QVav::orientationReceived, this, &FistPullDownGestureDetector::onOrientation));
    storeConnection(connect(vav(), &QVav::poseChanged, this, &FistPullDownGestureDetector::onPose));
}

// Only switching off has work to do: a gesture in progress is dropped without a completed signal.
void FistPullDownGestureDetector::enabledChanged(bool enabled)
{
    if (enabled)
        return;
    reset();
    reversed_ = false;
}

void FistPullDownGestureDetector::reset()
{
    canStart_ = false;
    started_ = false;
    start_ = 0.0f;
    history_.clear();
}

// Whoever hears "can start" must later hear "cannot": the flag is set with
// every announcement, so the hysteresis below takes it back when the arm
// drops, whatever pose follows.
void FistPullDownGestureDetector::announceCanStart()
{
    canStart_ = true;
    Q_EMIT fistPullDownGestureCanStartChanged(true);
}

void FistPullDownGestureDetector::onOrientation(uint64_t, QQuaternion orientation)
{
    if (!isEnabled())
        return;
    const float p = pitchOf(orientation);
    // The history holds changes between samples, not pitches, so its mean is the arm's speed per
    // sample.
    history_.push_back(p - current_);
    current_ = p;
    if (history_.size() > kHistoryLength)
        history_.pop_front();

    if (!started_ && !reversed_) {
        const QVav* armband = vav();
        const bool atRest = armband && armband->poseType() == kRest;
        if (!canStart_ && current_ > kRaised && atRest)
            announceCanStart();
        else if (canStart_ && current_ <= kLowered) {
            canStart_ = false;
            Q_EMIT fistPullDownGestureCanStartChanged(false);
        }
    }
    if (started_) {
        // Not clamped: the overlay draws past the ends.
        const float progress = reversed_ ? (current_ - 0.5f) / (start_ - 0.5f) : 1.0f - (current_ - 0.3f) / (start_ - 0.3f);
        Q_EMIT fistPullDownGestureUpdated(progress);
    }
}

void FistPullDownGestureDetector::onPose(uint64_t, uint pose)
{
    if (isEnabled()) {
        // The pose being left is handled before the new one, so a gesture in progress is finished
        // before another can start.
        if (lastPose_ == kFist) {
            if (started_) {
                bool success = false;
                // No sample since the last reset gives no prediction: a failure.
                if (!history_.empty()) {
                    const float mean =
                        std::accumulate(history_.begin(), history_.end(), 0.0f) / static_cast<float>(history_.size());
                    // Looks about twenty samples ahead: at pitch 0.7 with a mean change of -0.015
                    // the prediction is 0.4, which succeeds although the arm is still above 0.5.
                    const float predicted = mean * kPredictionScale + current_;
                    success = reversed_ ? predicted > 0.2f : predicted < 0.5f;
                }
                // Reset before the signal, so a listener already finds the gesture ended.
                reset();
                Q_EMIT fistPullDownGestureCompleted(success);
            } else {
                reset();
            }
        } else if (lastPose_ == kRest && !canStart_ && !reversed_ && current_ > kRaised) {
            announceCanStart();
        }

        if (pose == kFist) {
            if (reversed_ ? current_ < kReversedStart : current_ > kLowered) {
                canStart_ = false;
                started_ = true;
                start_ = current_;
                Q_EMIT fistPullDownGestureStarted();
            }
        } else if (pose == kRest && !canStart_ && !reversed_ && current_ > kRaised) {
            announceCanStart();
        }
    }
    // Kept up to date while disabled too, so the first pose after switching on is compared with
    // the real previous one.
    lastPose_ = pose;
}
