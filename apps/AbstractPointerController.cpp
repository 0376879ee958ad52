/*
 * Turns armband samples into calls on the subclass: each gyroscope sample goes through the mapper,
 * and the resulting delta reaches moveBy() while the controller is active. Orientation samples and
 * the arm's x direction only adjust the mapper. Absolute moves through setPosition() bypass the
 * mapper.
 */
#include "apps/AbstractPointerController.h"

#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QVav.h"

AbstractPointerController::AbstractPointerController(IMouseMoverParameterSource* source, QObject* parent)
    : ArmbandFollower(parent)
    , source_(source)
    , mapper_(source)
{
    ActiveOrvs& orvs = ActiveOrvs::instance();
    // The signal reports later changes only, so the armband preferred at construction is taken
    // over by hand.
    setVav(orvs.preferredVav());
    connect(&orvs, &ActiveOrvs::preferredVavChanged, this, &AbstractPointerController::setVav);
}

void AbstractPointerController::setPosition(float x, float y)
{
    setAbsolutePosition(x, y);
    Q_EMIT positionUpdated();
}

void AbstractPointerController::setActive(bool active)
{
    active_ = active;
}

bool AbstractPointerController::active()
{
    return active_;
}

void AbstractPointerController::center()
{
    setPosition(0.5f, 0.5f);
}

void AbstractPointerController::connectVavSignals()
{
    QVav* followed = vav();
    storeConnection(connect(followed, &QVav::orientationReceived, this,
                            [this](uint64_t, QQuaternion orientation) { mapper_.setReference(orientation); }));
    storeConnection(connect(followed, &QVav::gyroscopeReceived, this,
                            [this](uint64_t, QVector3D gyroscope) { onGyroscope(gyroscope); }));
    // armSynced is also the name of the getter.
    const auto armSyncedSignal = static_cast<void (QVav::*)(uint64_t, uint, uint, float, uint)>(&QVav::armSynced);
    storeConnection(connect(followed, armSyncedSignal, this,
                            [this](uint64_t, uint, uint xDirection, float, uint) {
                                mapper_.setPositiveXAxis(xDirection == 0);
                            }));
    storeConnection(
        connect(followed, &QVav::armUnsynced, this, [this](uint64_t) { mapper_.setPositiveXAxis(false); }));
    // The sync may have happened before these connections existed, so the starting direction is
    // read from the getters; an unsynced armband starts as not positive, the same as after
    // armUnsynced.
    mapper_.setPositiveXAxis(followed->armSynced() && followed->xDirection() == 0);
}

void AbstractPointerController::onGyroscope(const QVector3D& gyroscope)
{
    mapper_.map(gyroscope);
    if (!active_)
        return;
    const QVector2D delta = mapper_.delta();
    moveBy(delta.x(), delta.y());
    Q_EMIT positionUpdated();
}
