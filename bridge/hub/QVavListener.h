/*
 * Maps device callbacks one to one onto signals: the hub calls an override, which emits its signal
 * with the same device pointer and timestamp. A further callback takes an override, a signal with
 * by-value arguments and, for a new value type, its meta-type registration. Only the Vav pointer
 * is copied, not the device behind it, so a receiver that runs later needs the device to exist
 * still.
 */
#pragma once

#include "bridge/hub/HubMetaTypes.h"
#include "hub/vav/DeviceListener.h"

#include <QObject>

#include <cstdint>
#include <vector>

// Turns the hub's device callbacks, which run on the hub's threads, into
// signals. It lives in the main thread, so receivers there get each one as a
// queued call, in order, with copied arguments. No state of its own.
class QVavListener : public QObject, public vav::DeviceListener {
    Q_OBJECT

public:
    // Registers the value types its signals carry.
    explicit QVavListener(QObject* parent = nullptr);

    // `override` makes a signature that drifts from the base class a compile error; without it the
    // method would become a separate function that the hub does not call.
    void onPair(vav::Vav* vav, std::uint64_t timestamp, vav::FirmwareVersion firmwareVersion) override;
    void onUnpair(vav::Vav* vav, std::uint64_t timestamp) override;
    void onConnect(vav::Vav* vav, std::uint64_t timestamp, vav::FirmwareVersion firmwareVersion) override;
    void onDisconnect(vav::Vav* vav, std::uint64_t timestamp) override;
    void onArmSync(vav::Vav* vav, std::uint64_t timestamp, vav::Arm arm, vav::XDirection xDirection, float rotation,
                   vav::WarmupState warmupState) override;
    void onArmUnsync(vav::Vav* vav, std::uint64_t timestamp) override;
    void onUnlock(vav::Vav* vav, std::uint64_t timestamp) override;
    void onLock(vav::Vav* vav, std::uint64_t timestamp) override;
    void onPose(vav::Vav* vav, std::uint64_t timestamp, vav::Pose pose) override;
    void onOrientationData(vav::Vav* vav, std::uint64_t timestamp, const vav::Quaternion<float>& q) override;
    void onAccelerometerData(vav::Vav* vav, std::uint64_t timestamp, const vav::Vector3<float>& accel) override;
    void onGyroscopeData(vav::Vav* vav, std::uint64_t timestamp, const vav::Vector3<float>& gyro) override;
    void onRssi(vav::Vav* vav, std::uint64_t timestamp, std::int8_t rssi) override;
    void onBatteryLevelReceived(vav::Vav* vav, std::uint64_t timestamp, std::uint8_t level) override;
    // `emg` must point to at least eight samples; the first eight are taken.
    void onEmgData(vav::Vav* vav, std::uint64_t timestamp, const std::int8_t* emg) override;
    void onWarmupCompleted(vav::Vav* vav, std::uint64_t timestamp, vav::WarmupResult warmupResult) override;

Q_SIGNALS:
    // SIGNAL() and SLOT() compare argument types by spelling, so a string-based connect has to
    // write `uint64_t` as here, not `std::uint64_t`. Connects by member pointer are checked by the
    // compiler instead.
    void paired(vav::Vav* vav, uint64_t timestamp, vav::FirmwareVersion firmwareVersion);
    void unpaired(vav::Vav* vav, uint64_t timestamp);
    void connected(vav::Vav* vav, uint64_t timestamp, vav::FirmwareVersion firmwareVersion);
    void disconnected(vav::Vav* vav, uint64_t timestamp);
    void armSynced(vav::Vav* vav, uint64_t timestamp, vav::Arm arm, vav::XDirection xDirection, float rotation,
                   vav::WarmupState warmupState);
    void armUnsynced(vav::Vav* vav, uint64_t timestamp);
    void unlocked(vav::Vav* vav, uint64_t timestamp);
    void locked(vav::Vav* vav, uint64_t timestamp);
    void poseChanged(vav::Vav* vav, uint64_t timestamp, vav::Pose pose);
    void orientationReceived(vav::Vav* vav, uint64_t timestamp, vav::Quaternion<float> q);
    void accelerometerReceived(vav::Vav* vav, uint64_t timestamp, vav::Vector3<float> accel);
    void gyroscopeReceived(vav::Vav* vav, uint64_t timestamp, vav::Vector3<float> gyro);
    // Eight signed samples for each callback, -128 to 127, in the order of its array.
    void emgReceived(vav::Vav* vav, uint64_t timestamp, std::vector<int8_t> emg);
    void rssiReceived(vav::Vav* vav, uint64_t timestamp, int8_t rssi);
    // `level` is passed on unchecked; batteryLevelWord reads values above 100 as "unknown".
    void batteryLevelReceived(vav::Vav* vav, uint64_t timestamp, uint8_t level);
    void warmupCompleted(vav::Vav* vav, uint64_t timestamp, vav::WarmupResult warmupResult);
};
