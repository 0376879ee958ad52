/*
 * Each gyroscope sample is turned into the reference frame, split into a yaw and a pitch rate,
 * scaled by a speed-dependent gain and cut to whole pixels. The reference and the axis direction
 * are stored beforehand and used for every later sample, while the remainder links one sample to
 * the next.
 */
#include "bridge/OrientationMapper.h"

#include "bridge/IMouseMoverParameterSource.h"
#include "bridge/OrientationMath.h"

#include <cmath>

namespace {

float clampUnit(float value)
{
    // NaN from a broken settings source counts as 0.
    if (!(value > 0.0f))
        return 0.0f;
    return value < 1.0f ? value : 1.0f;
}

QVector3D rotate(const QQuaternion& q, const QVector3D& v)
{
    // The conjugate stands in for the inverse, which holds only for unit quaternions; another
    // length would scale the result by its square.
    return (q * QQuaternion(0.0f, v) * q.conjugated()).vector();
}

// Keeps whole pixels in `delta` and carries the fraction in `remainder`.
void carry(float d, float& delta, float& remainder)
{
    // Two samples of 0.6 show the carry: the first moves 0 and leaves 0.6, the second reaches 1.2,
    // moves 1 and leaves 0.2.
    const float whole = std::trunc(d);
    remainder += d - whole;
    delta = whole;
    if (std::fabs(remainder) > 1.0f) {
        const float extra = std::trunc(remainder);
        delta += extra;
        remainder -= extra;
    }
}

} // namespace

OrientationMapper::OrientationMapper(IMouseMoverParameterSource* owner)
    : owner_(owner)
    , reference_(1.0f, 0.0f, 0.0f, 0.0f)
{
}

void OrientationMapper::setReference(const QQuaternion& reference)
{
    reference_ = reference;
}

void OrientationMapper::setPositiveXAxis(bool positive)
{
    positiveXAxis_ = positive;
}

void OrientationMapper::map(const QVector3D& gyroscopeDegreesPerSecond)
{
    const QVector3D g = gyroscopeDegreesPerSecond * 3.1415927f / 180.0f;
    const QVector3D rate = rotate(reference_, g);

    const QVector3D arm = rotate(reference_, QVector3D(positiveXAxis_ ? 1.0f : -1.0f, 0.0f, 0.0f));
    const QVector3D across(-arm.y(), arm.x(), 0.0f);
    // Turns about the vertical so that the horizontal axis across the arm lands on +y, where the
    // pitch rate can be read off. With the arm exactly vertical `across` is zero and the identity
    // results.
    const QQuaternion h = shortestArcQuaternion(across, QVector3D(0.0f, 1.0f, 0.0f)).normalized();

    const float yawRate = rate.z();
    const float pitchRate = rotate(h, rate).y();

    const float u = -yawRate;
    const float v = pitchRate;
    const float speed = std::sqrt(u * u + v * v);
    const float s0 = clampUnit(owner_ ? owner_->acceleration() : 0.0f);
    const float s1 = clampUnit(owner_ ? owner_->sensitivity() : 0.0f);
    const float steepness = (1.0f - s0) * 1.3481359f + s0 * 1.6851699f;
    // Higher sensitivity lowers the speed at which the gain climbs: about 2.25 rad/s at 0, about
    // 1.36 rad/s at 1.
    const float knee = (1.0f - s1) * 0.7f * 2.96706f + s1 * 0.4f * 2.96706f + 0.17453292f;
    const float gain = (8688.874f / (1.0f + std::exp(-steepness * (speed - knee))) + 58.280807f) * 0.83f;
    // The time step is fixed, so movement follows the number of samples, not the time between
    // them.
    const float dx = gain * u * (1.0f / 60.0f);
    const float dy = gain * v * (1.0f / 60.0f);

    float deltaX = 0.0f;
    float deltaY = 0.0f;
    float remainderX = remainder_.x();
    float remainderY = remainder_.y();
    carry(dx, deltaX, remainderX);
    carry(dy, deltaY, remainderY);
    delta_ = QVector2D(deltaX, deltaY);
    remainder_ = QVector2D(remainderX, remainderY);
}
