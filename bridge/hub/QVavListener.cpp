/*
 * Re-emits each device callback as its signal without filtering, reordering or remembering
 * anything, so pairing and connection events pass on just as the hub reports them. The emit runs
 * on the calling thread inside a handoff guard's scope. With Qt's automatic connection, a receiver
 * living in another thread gets the call queued, while one living in the calling thread runs at
 * once, before the callback returns.
 */
#include "bridge/hub/QVavListener.h"

#include "bridge/hub/PumpHandoff.h"

QVavListener::QVavListener(QObject* parent)
    : QObject(parent)
{
    // Comes before the first connect: an argument type unknown to the meta-type system can make Qt
    // drop a queued call with a warning.
    registerHubMetaTypes();
}

void QVavListener::onPair(vav::Vav* vav, std::uint64_t timestamp, vav::FirmwareVersion firmwareVersion)
{
    // The guard needs a name: an unnamed temporary would be destroyed at the end of this
    // statement, before the emit. As a local it lives until the emit has returned, and so also
    // spans receivers that run directly.
    const pumphandoff::Emitting handoff;
    Q_EMIT paired(vav, timestamp, firmwareVersion);
}

void QVavListener::onUnpair(vav::Vav* vav, std::uint64_t timestamp)
{
    const pumphandoff::Emitting handoff;
    Q_EMIT unpaired(vav, timestamp);
}

void QVavListener::onConnect(vav::Vav* vav, std::uint64_t timestamp, vav::FirmwareVersion firmwareVersion)
{
    const pumphandoff::Emitting handoff;
    Q_EMIT connected(vav, timestamp, firmwareVersion);
}

void QVavListener::onDisconnect(vav::Vav* vav, std::uint64_t timestamp)
{
    const pumphandoff::Emitting handoff;
    Q_EMIT disconnected(vav, timestamp);
}

void QVavListener::onArmSync(vav::Vav* vav, std::uint64_t timestamp, vav::Arm arm, vav::XDirection xDirection,
                             float rotation, vav::WarmupState warmupState)
{
    const pumphandoff::Emitting handoff;
    Q_EMIT armSynced(vav, timestamp, arm, xDirection, rotation, warmupState);
}

void QVavListener::onArmUnsync(vav::Vav* vav, std::uint64_t timestamp)
{
    const pumphandoff::Emitting handoff;
    Q_EMIT armUnsynced(vav, timestamp);
}

void QVavListener::onUnlock(vav::Vav* vav, std::uint64_t timestamp)
{
    const pumphandoff::Emitting handoff;
    Q_EMIT unlocked(vav, timestamp);
}

void QVavListener::onLock(vav::Vav* vav, std::uint64_t timestamp)
{
    const pumphandoff::Emitting handoff;
    Q_EMIT locked(vav, timestamp);
}

void QVavListener::onPose(vav::Vav* vav, std::uint64_t timestamp, vav::Pose pose)
{
    const pumphandoff::Emitting handoff;
    Q_EMIT poseChanged(vav, timestamp, pose);
}

void QVavListener::onOrientationData(vav::Vav* vav, std::uint64_t timestamp, const vav::Quaternion<float>& q)
{
    const pumphandoff::Emitting handoff;
    // `q` is a reference, but the signal takes a value, so a queued receiver reads its own copy
    // and not the caller's object.
    Q_EMIT orientationReceived(vav, timestamp, q);
}

void QVavListener::onAccelerometerData(vav::Vav* vav, std::uint64_t timestamp, const vav::Vector3<float>& accel)
{
    const pumphandoff::Emitting handoff;
    Q_EMIT accelerometerReceived(vav, timestamp, accel);
}

void QVavListener::onGyroscopeData(vav::Vav* vav, std::uint64_t timestamp, const vav::Vector3<float>& gyro)
{
    const pumphandoff::Emitting handoff;
    Q_EMIT gyroscopeReceived(vav, timestamp, gyro);
}

void QVavListener::onRssi(vav::Vav* vav, std::uint64_t timestamp, std::int8_t rssi)
{
    const pumphandoff::Emitting handoff;
    Q_EMIT rssiReceived(vav, timestamp, rssi);
}

void QVavListener::onBatteryLevelReceived(vav::Vav* vav, std::uint64_t timestamp, std::uint8_t level)
{
    const pumphandoff::Emitting handoff;
    Q_EMIT batteryLevelReceived(vav, timestamp, level);
}

void QVavListener::onEmgData(vav::Vav* vav, std::uint64_t timestamp, const std::int8_t* emg)
{
    const pumphandoff::Emitting handoff;
    // Copies samples 0 to 7, so `emg` must point to at least eight. Passing the pointer on would
    // have a queued receiver read the buffer after the callback returned.
    Q_EMIT emgReceived(vav, timestamp, std::vector<std::int8_t>(emg, emg + 8));
}

void QVavListener::onWarmupCompleted(vav::Vav* vav, std::uint64_t timestamp, vav::WarmupResult warmupResult)
{
    const pumphandoff::Emitting handoff;
    Q_EMIT warmupCompleted(vav, timestamp, warmupResult);
}
