/*
 * Holds an on/off flag and turns orientations into pitch and roll whose signs agree whichever way
 * the armband is worn. The armband's direction is read on each call, so a change takes effect at
 * the next sample.
 */
#include "apps/gestures/AdvancedGestureDetector.h"

#include "bridge/OrientationMath.h"
#include "bridge/hub/QVav.h"

AdvancedGestureDetector::AdvancedGestureDetector(bool enabled, QObject* parent)
    : ArmbandFollower(parent)
    , enabled_(enabled)
{
}

void AdvancedGestureDetector::setEnabled(bool enabled)
{
    enabled_ = enabled;
    enabledChanged(enabled);
}

void AdvancedGestureDetector::enabledChanged(bool) {}

// Without an armband nothing is flipped.
bool AdvancedGestureDetector::flipped() const
{
    const QVav* armband = vav();
    return armband && armband->xDirection() == static_cast<uint>(vav::XDirection::TowardElbow);
}

float AdvancedGestureDetector::pitchOf(const QQuaternion& q) const
{
    const float p = quaternionPitch(q);
    return flipped() ? -p : p;
}

float AdvancedGestureDetector::rollOf(const QQuaternion& q) const
{
    const float r = quaternionRoll(q);
    return flipped() ? -r : r;
}
