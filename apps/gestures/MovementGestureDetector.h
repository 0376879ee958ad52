#pragma once

#include "apps/gestures/AdvancedGestureDetector.h"

#include <QVector3D>

// Whether the arm is moving: the gyroscope rate about the axes across the
// forearm above 3 degrees per second. It runs whether or not it is enabled
// (the enabled flag is not consulted); created disabled.
class MovementGestureDetector : public AdvancedGestureDetector {
    Q_OBJECT
    Q_PROPERTY(bool moving READ isMoving NOTIFY movementGestureDetectorMovingChanged)

public:
    explicit MovementGestureDetector(QObject* parent = nullptr);

    bool isMoving() const { return moving_; }

    // Stops moving (with the change signal) before another armband is followed.
    void setVav(QVav* vav) override;

Q_SIGNALS:
    void movementGestureDetectorMovingChanged();

protected:
    void connectVavSignals() override;

private Q_SLOTS:
    void onGyroscope(uint64_t timestamp, QVector3D gyro);

private:
    void setMoving(bool moving);

    bool moving_ = false;
};
