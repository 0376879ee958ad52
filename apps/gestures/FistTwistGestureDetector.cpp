/*
 * Sums small roll changes during a fist into a value between -1 and 1 and reports a twist at
 * either end. A fist pose begins tracking and takes a reference orientation; each later
 * orientation sample adds the weighted roll since the reference and then becomes the reference
 * itself. Gyroscope samples only update the rate that the next orientation sample is weighted
 * with. Leaving the fist before an end is reached cancels.
 */
#include "apps/gestures/FistTwistGestureDetector.h"

#include "apps/PoseNumbers.h"
#include "bridge/OrientationMath.h"
#include "bridge/hub/QVav.h"

#include <algorithm>
#include <cmath>

using namespace pose_numbers;

namespace {

bool isZero(const QQuaternion& q)
{
    return q.scalar() == 0.0f && q.x() == 0.0f && q.y() == 0.0f && q.z() == 0.0f;
}

} // namespace

FistTwistGestureDetector::FistTwistGestureDetector(QObject* parent)
    : AdvancedGestureInformer(true, parent)
{
}

float FistTwistGestureDetector::weight(const QVector3D& gyro)
{
    const float length = gyro.length();
    // 0/0 would be NaN and poison the value for the rest of the fist.
    if (length == 0.0f)
        return 1.0f;
    // The share of the rate that lies across the forearm, from 0 to 1.
    const float v = std::sqrt(gyro.y() * gyro.y() + gyro.z() * gyro.z()) / length;
    if (v >= 1.0f)
        return 0.25f;
    // A straight line joining the two constant parts: 0.5 gives 1.0, 0.8 gives 0.55 and 1.0 gives
    // 0.25, so the weight has no jumps.
    if (v >= 0.5f)
        return 1.75f - 1.5f * v;
    return 1.0f;
}

void FistTwistGestureDetector::connectVavSignals()
{
    storeConnection(connect(vav(), &QVav::orientationReceived, this, &FistTwistGestureDetector::onOrientation));
    storeConnection(connect(vav(), &QVav::poseChanged, this, &FistTwistGestureDetector::onPose));
    storeConnection(connect(vav(), &QVav::gyroscopeReceived, this, &FistTwistGestureDetector::onGyroscope));
}

void FistTwistGestureDetector::enabledChanged(bool enabled)
{
    if (enabled)
        return;
    // Remembered first, so that cancelled() goes out only if a twist was under way, and after the
    // state is cleared.
    const bool wasTracking = tracking_;
    tracking_ = false;
    lastPose_ = 65535;
    // All zeros marks "no orientation yet"; a real orientation has unit length.
    current_ = QQuaternion(0.0f, 0.0f, 0.0f, 0.0f);
    reference_ = QQuaternion(0.0f, 0.0f, 0.0f, 0.0f);
    value_ = 0.0f;
    if (wasTracking)
        Q_EMIT cancelled();
}

void FistTwistGestureDetector::onGyroscope(uint64_t, QVector3D gyro)
{
    if (isEnabled())
        gyro_ = gyro;
}

void FistTwistGestureDetector::onPose(uint64_t, uint pose)
{
    if (isEnabled() && lastPose_ == kFist) {
        // Detection already ended tracking, so releasing the fist after a detected twist sends no
        // cancelled().
        const bool wasTracking = tracking_;
        tracking_ = false;
        if (wasTracking)
            Q_EMIT cancelled();
    }
    if (isEnabled() && pose == kFist) {
        value_ = 0.0f;
        tracking_ = true;
        reference_ = current_;
        Q_EMIT began();
    }
    lastPose_ = pose;
}

void FistTwistGestureDetector::onOrientation(uint64_t, QQuaternion orientation)
{
    if (isEnabled())
        current_ = orientation;
    if (!vav() || !tracking_)
        return;
    // A fist made right after a reset has no orientation to start from; the
    // first sample becomes the reference, or the twist would stay blind for
    // the whole fist.
    if (isZero(reference_)) {
        if (!isZero(current_))
            reference_ = current_;
        return;
    }

    const float k = weight(gyro_);
    float d = wrapAngleDelta(quaternionRoll(reference_), quaternionRoll(current_));
    if (flipped())
        d = -d;
    float step = d * k;
    const bool leftArm = vav()->arm() == static_cast<uint>(vav::Arm::Left);
    // On the right arm a step of +0.03 rad at full weight adds 0.03 / 0.15 = 0.2, so five of them
    // reach the end; a step of -0.03 adds only -0.12. The left arm mirrors this.
    if (step < 0.0f)
        step /= leftArm ? 0.15f : 0.25f;
    else
        step /= leftArm ? 0.25f : 0.15f;
    // A direction that is not allowed is clamped at 0, so twisting that way can undo progress but
    // builds up nothing to be worked off later.
    const float lower = leftAllowed_ ? -1.0f : 0.0f;
    const float upper = rightAllowed_ ? 1.0f : 0.0f;
    value_ = std::min(upper, std::max(lower, value_ + step));
    Q_EMIT progressChanged(value_);

    if (value_ <= -1.0f) {
        // Tracking ends before the signals, and samples after this one are ignored until the next
        // fist.
        tracking_ = false;
        Q_EMIT fistTwistLeftGestureDetected();
        Q_EMIT detected();
    } else if (value_ >= 1.0f) {
        tracking_ = false;
        Q_EMIT fistTwistRightGestureDetected();
        Q_EMIT detected();
    }
    reference_ = current_;
}
