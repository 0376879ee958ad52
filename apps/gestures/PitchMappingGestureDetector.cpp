/*
 * Publishes the arm's pitch twice for each orientation sample, averaged and raw, both shifted by
 * the same offset. The average covers a sliding window that switching off empties; a pose event
 * only triggers the selection signal and leaves the window alone.
 */
#include "apps/gestures/PitchMappingGestureDetector.h"

#include "apps/PoseNumbers.h"
#include "bridge/hub/QVav.h"

#include <numeric>

using namespace pose_numbers;

namespace {

constexpr std::size_t kHistoryLength = 35;
constexpr float kOffset = 0.4f;

} // namespace

PitchMappingGestureDetector::PitchMappingGestureDetector(QObject* parent)
    : AdvancedGestureDetector(true, parent)
{
}

void PitchMappingGestureDetector::connectVavSignals()
{
    storeConnection(connect(vav(), &QVav::orientationReceived, this, &PitchMappingGestureDetector::onOrientation));
    storeConnection(connect(vav(), &QVav::poseChanged, this, &PitchMappingGestureDetector::onPose));
}

void PitchMappingGestureDetector::enabledChanged(bool enabled)
{
    // Otherwise the first averages after switching on again would mix in pitches from before the
    // pause.
    if (!enabled)
        history_.clear();
}

void PitchMappingGestureDetector::onOrientation(uint64_t, QQuaternion orientation)
{
    if (!isEnabled())
        return;
    const float p = pitchOf(orientation);
    history_.push_back(p);
    if (history_.size() > kHistoryLength)
        history_.pop_front();
    // Never divides by zero, as a pitch was just added. Until the window is full it averages what
    // is there: a first pitch of 0.1 gives 0.5 in both signals.
    const float mean = std::accumulate(history_.begin(), history_.end(), 0.0f) / static_cast<float>(history_.size());
    Q_EMIT pitchMappingUpdated(mean + kOffset);
    Q_EMIT absolutePitchMappingUpdated(p + kOffset);
}

void PitchMappingGestureDetector::onPose(uint64_t, uint pose)
{
    if (isEnabled() && pose == kFingersSpread)
        Q_EMIT pitchMappingDetectedSelection();
}
