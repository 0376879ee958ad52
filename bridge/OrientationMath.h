#pragma once

#include <QQuaternion>
#include <QVector3D>

// Euler angles of an armband orientation, in radians.
float quaternionPitch(const QQuaternion& q);
float quaternionRoll(const QQuaternion& q);
float quaternionYaw(const QQuaternion& q);

// b - a brought back by one turn when it lies outside [-pi, pi]; the inputs
// are expected within one turn of each other.
float wrapAngleDelta(float a, float b);

// An unnormalised quaternion that turns a onto b. Works for vectors of any
// length; a zero vector or parallel vectors give the identity.
QQuaternion shortestArcQuaternion(const QVector3D& a, const QVector3D& b);
