#include "bridge/OrientationMath.h"

#include <algorithm>
#include <cmath>

float quaternionPitch(const QQuaternion& q)
{
    // Rounding near +-90 degrees pushes the argument just past 1, where asin
    // gives NaN; clamping keeps the pitch at the pole instead.
    const float s = 2.0f * (q.scalar() * q.y() - q.z() * q.x());
    return -std::asin(std::max(-1.0f, std::min(1.0f, s)));
}

float quaternionRoll(const QQuaternion& q)
{
    return std::atan2(2.0f * (q.scalar() * q.x() + q.y() * q.z()),
                      1.0f - 2.0f * (q.x() * q.x() + q.y() * q.y()));
}

float quaternionYaw(const QQuaternion& q)
{
    return -std::atan2(2.0f * (q.scalar() * q.z() + q.x() * q.y()),
                       1.0f - 2.0f * (q.y() * q.y() + q.z() * q.z()));
}

float wrapAngleDelta(float a, float b)
{
    // Compared in float: a difference of exactly (float) pi stays as it is.
    const float pi = 3.14159265f;
    const float d = b - a;
    if (d > pi)
        return d - 6.2831855f;
    if (d < -pi)
        return d + 6.2831855f;
    return d;
}

QQuaternion shortestArcQuaternion(const QVector3D& a, const QVector3D& b)
{
    const QQuaternion identity(1.0f, 0.0f, 0.0f, 0.0f);
    const QVector3D c = QVector3D::crossProduct(a, b);
    const float d = QVector3D::dotProduct(a, b);
    const float s = std::sqrt(a.lengthSquared() * b.lengthSquared());
    if (!(s > 0.0f))
        return identity;
    // Compare the cosine, not the raw dot product, so that vectors of any
    // length are judged by their directions alone.
    const float cosine = d / s;
    if (cosine >= 1.0f)
        return identity;
    if (cosine <= -1.0f) {
        // Opposite vectors: half a turn about any axis perpendicular to a.
        // The helper axis is chosen from a's direction, so a long vector
        // along x does not yield a zero axis.
        const QVector3D unitA = a / std::sqrt(a.lengthSquared());
        const QVector3D helper = std::fabs(unitA.x()) < 0.9f ? QVector3D(1, 0, 0) : QVector3D(0, 1, 0);
        const QVector3D axis = QVector3D::crossProduct(a, helper);
        return QQuaternion(0.0f, axis);
    }
    // s + d cancels badly for nearly opposite vectors; since
    // s^2 = d^2 + |c|^2, |c|^2 / (s - d) is the same value without the
    // cancellation.
    const float w = d >= 0.0f ? s + d : c.lengthSquared() / (s - d);
    return QQuaternion(w, c);
}
