/*
 * Turns gyroscope samples into a moving flag that signals only when it changes. Every update goes
 * through setMoving, including those for a lost arm sync, a disconnect or a change of armband,
 * where no further sample may come to clear the flag.
 */
#include "apps/gestures/MovementGestureDetector.h"

#include "bridge/hub/QVav.h"

#include <cmath>

MovementGestureDetector::MovementGestureDetector(QObject* parent)
    : AdvancedGestureDetector(false, parent)
{
}

void MovementGestureDetector::setVav(QVav* armband)
{
    if (armband != vav())
        setMoving(false);
    // Follows the clearing above, so listeners hear the stop while the old armband is still the
    // current one.
    AdvancedGestureDetector::setVav(armband);
}

void MovementGestureDetector::connectVavSignals()
{
    storeConnection(connect(vav(), &QVav::gyroscopeReceived, this, &MovementGestureDetector::onGyroscope));
    storeConnection(connect(vav(), &QVav::armUnsynced, this, [this] { setMoving(false); }));
    storeConnection(connect(vav(), &QVav::disconnected, this, [this] { setMoving(false); }));
}

void MovementGestureDetector::onGyroscope(uint64_t, QVector3D gyro)
{
    // Rates of 2 and 2 give 2.83, not moving; 3 and 1 give 3.16, moving.
    setMoving(std::sqrt(gyro.y() * gyro.y() + gyro.z() * gyro.z()) > 3.0f);
}

void MovementGestureDetector::setMoving(bool moving)
{
    if (moving == moving_)
        return;
    moving_ = moving;
    Q_EMIT movementGestureDetectorMovingChanged();
}
