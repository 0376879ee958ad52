#pragma once

#include "hub/vav/Enums.h"
#include "hub/vav/FirmwareVersion.h"
#include "hub/vav/Quaternion.h"
#include "hub/vav/Vav.h"
#include "hub/vav/Vector3.h"
#include "hub/zizidu.h"

#include <cstdint>

namespace vav {


// Receives the standard armband events of a vav::Hub. For each event the hub
// calls onOpaqueEvent first, then the typed callback. Every callback runs on
// the thread that runs the hub and must hand work elsewhere itself; the
// pointers it gets are valid only during the call (the Vav* as long as the
// hub).
class DeviceListener {
public:
    virtual ~DeviceListener() = default;

    virtual void onPair(Vav* vav, std::uint64_t timestamp, FirmwareVersion firmwareVersion)
    {
        (void)vav, (void)timestamp, (void)firmwareVersion;
    }
    virtual void onUnpair(Vav* vav, std::uint64_t timestamp) { (void)vav, (void)timestamp; }
    virtual void onConnect(Vav* vav, std::uint64_t timestamp, FirmwareVersion firmwareVersion)
    {
        (void)vav, (void)timestamp, (void)firmwareVersion;
    }
    virtual void onDisconnect(Vav* vav, std::uint64_t timestamp) { (void)vav, (void)timestamp; }
    virtual void onArmSync(Vav* vav, std::uint64_t timestamp, Arm arm, XDirection xDirection, float rotation,
                           WarmupState warmupState)
    {
        (void)vav, (void)timestamp, (void)arm, (void)xDirection, (void)rotation, (void)warmupState;
    }
    virtual void onArmUnsync(Vav* vav, std::uint64_t timestamp) { (void)vav, (void)timestamp; }
    virtual void onUnlock(Vav* vav, std::uint64_t timestamp) { (void)vav, (void)timestamp; }
    virtual void onLock(Vav* vav, std::uint64_t timestamp) { (void)vav, (void)timestamp; }
    virtual void onPose(Vav* vav, std::uint64_t timestamp, Pose pose) { (void)vav, (void)timestamp, (void)pose; }
    virtual void onOrientationData(Vav* vav, std::uint64_t timestamp, const Quaternion<float>& rotation)
    {
        (void)vav, (void)timestamp, (void)rotation;
    }
    virtual void onAccelerometerData(Vav* vav, std::uint64_t timestamp, const Vector3<float>& accel)
    {
        (void)vav, (void)timestamp, (void)accel;
    }
    virtual void onGyroscopeData(Vav* vav, std::uint64_t timestamp, const Vector3<float>& gyro)
    {
        (void)vav, (void)timestamp, (void)gyro;
    }
    virtual void onRssi(Vav* vav, std::uint64_t timestamp, std::int8_t rssi) { (void)vav, (void)timestamp, (void)rssi; }
    virtual void onBatteryLevelReceived(Vav* vav, std::uint64_t timestamp, std::uint8_t level)
    {
        (void)vav, (void)timestamp, (void)level;
    }
    // `emg` points at eight samples.
    virtual void onEmgData(Vav* vav, std::uint64_t timestamp, const std::int8_t* emg)
    {
        (void)vav, (void)timestamp, (void)emg;
    }
    virtual void onWarmupCompleted(Vav* vav, std::uint64_t timestamp, WarmupResult warmupResult)
    {
        (void)vav, (void)timestamp, (void)warmupResult;
    }
    // Every event the hub dispatches to this listener, read through the C
    // accessors; valid only during the call.
    virtual void onOpaqueEvent(const zizidu_event_t* event) { (void)event; }
};

} // namespace vav
