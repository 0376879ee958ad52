#pragma once

#include <QQuaternion>
#include <QVector2D>
#include <QVector3D>

class IMouseMoverParameterSource;

// Turns gyroscope samples of the armband into whole-pixel pointer movements.
// The turn about the vertical moves the pointer sideways, the turn about the
// horizontal axis across the forearm moves it up and down, through an
// S-shaped acceleration curve. Fractions of a pixel are carried over to later
// samples so slow, steady motion still moves the pointer.
class OrientationMapper {
public:
    // The owner is not owned and must outlive the mapper.
    explicit OrientationMapper(IMouseMoverParameterSource* owner);

    // The latest orientation of the armband (x, y, z, w).
    void setReference(const QQuaternion& reference);
    // Whether the armband's +x axis points along the arm (toward the wrist).
    void setPositiveXAxis(bool positive);

    // One gyroscope sample in degrees per second, in the armband's frame.
    // Afterwards delta() holds the whole pixels to move for it.
    void map(const QVector3D& gyroscopeDegreesPerSecond);

    QVector2D delta() const { return delta_; }
    QVector2D remainder() const { return remainder_; }

private:
    IMouseMoverParameterSource* owner_;
    QVector2D delta_;
    QVector2D remainder_;
    QQuaternion reference_;
    bool positiveXAxis_ = false;
};
