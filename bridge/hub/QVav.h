#pragma once

#include "bridge/hub/HubMetaTypes.h"
#include "bridge/hub/IVavDevice.h"
#include "hub/vav/Enums.h"
#include "hub/vav/FirmwareVersion.h"
#include "hub/vav/Vector3.h"

#include <QList>
#include <QObject>
#include <QQuaternion>
#include <QString>
#include <QVector3D>

#include <cstdint>
#include <memory>

class QTimer;

// The Qt side's object for one armband: its latest state as properties, its
// data as signals, its commands as invokable methods. QHub makes one per
// armband and feeds it on the main thread; tests build it over a recording
// IVavDevice.
//
// Error policy of the commands: vibrate, unlock, lock and notifyUserAction
// swallow the library's refusal (a user's passing action on a rejected armband
// simply does nothing); deepSleep, ping, trimEventQueue and the mode setters
// throw it; setClassifier, forceExpectCalibrationGesture, setClassifierEnabled
// and setLogEnabled never learn of it. Failures of calls nobody waits for (the
// RSSI poll, a ramp step, the battery request on connect) are logged.
//
// Main thread only.
class QVav : public QObject {
    Q_OBJECT
    Q_PROPERTY(uint poseType READ poseType NOTIFY poseTypeChanged)
    Q_PROPERTY(uint arm READ arm NOTIFY armChanged)
    Q_PROPERTY(uint xDirection READ xDirection NOTIFY xDirectionChanged)
    Q_PROPERTY(bool armSynced READ armSynced NOTIFY armSyncedChanged)
    Q_PROPERTY(bool isUnlocked READ isUnlocked NOTIFY unlockedChanged)
    Q_PROPERTY(uint classifierType READ classifierType NOTIFY classifierTypeChanged)
    Q_PROPERTY(uint warmupState READ warmupState NOTIFY warmupStateChanged)
    Q_PROPERTY(uint warmupResult READ warmupResult NOTIFY warmupResultChanged)

public:
    // `vav` is the hub binding's object for the armband (the key QHub finds
    // it by; tests may pass null); `device` carries the commands.
    QVav(vav::Vav* vav, std::unique_ptr<IVavDevice> device, vav::FirmwareVersion firmwareVersion,
         QObject* parent = nullptr);
    ~QVav() override;

    vav::Vav* vav() const { return vav_; }
    vav::FirmwareVersion firmwareVersion() const { return firmwareVersion_; }
    bool isConnected() const { return connected_; }
    // -1 until a level of 0..100 arrived.
    int batteryLevel() const { return batteryLevel_; }
    float rotation() const { return rotation_; }

    uint poseType() const { return pose_; }
    uint arm() const { return static_cast<uint>(arm_); }
    uint xDirection() const { return static_cast<uint>(xDirection_); }
    bool armSynced() const { return armSynced_; }
    bool isUnlocked() const { return unlocked_; }
    uint warmupState() const { return static_cast<uint>(warmupState_); }
    uint warmupResult() const { return static_cast<uint>(warmupResult_); }

    bool hasCustomClassifier() const;
    // The armband's unlock pose; 65535 while it is not known (before the
    // armband connected, or once its hub is gone).
    uint unlockPose() const;
    // Polls the RSSI every 30 s while connected.
    void setRssiPolling(bool on);

    // Stream modes; they throw the library's refusal. An EMG mode other than
    // 0, 1, 2, 3 or 5 sends nothing; an IMU mode other than 0, 2 or 3 sends 1.
    void setEmgMode(uint mode);
    void setEmgModeWithParameter(uint mode, uint parameter);
    void setImuMode(uint mode);
    // True lets the armband sleep (sends 0), false keeps it awake (sends 1).
    void setSleepMode(bool allowSleep);
    void setLogEnabled(bool enabled);

    // Handlers QHub calls as the armband's events arrive.
    void setFirmwareVersion(const vav::FirmwareVersion& version);
    void setConnected(std::uint64_t timestamp);
    void setDisconnected(std::uint64_t timestamp);
    // True when the stored level changed (and batteryLevelChanged went out).
    bool setBatteryLevel(std::uint64_t timestamp, std::uint8_t level);
    void setArmSynced(std::uint64_t timestamp, vav::Arm arm, vav::XDirection xDirection, float rotation,
                      vav::WarmupState warmupState);
    void setArmUnsynced(std::uint64_t timestamp);
    void setUnlocked(std::uint64_t timestamp);
    void setLocked(std::uint64_t timestamp);
    void setWarmupResult(std::uint64_t timestamp, vav::WarmupResult result);
    void setPose(vav::Pose pose);
    void updateLinearAcceleration(std::uint64_t timestamp, const vav::Vector3<float>& accel);

    // The hub that owned this armband is going away: the object stays until
    // its deferred deletion but no longer reaches the library, reads as
    // disconnected, and its throwing commands fail with "Vav is no longer
    // attached".
    void detachFromHub();
    bool isDetached() const { return detached_; }

    bool isRampRunning() const;

Q_SIGNALS:
    void connected(uint64_t timestamp);
    void disconnected(uint64_t timestamp);
    void batteryLevelChanged(uint64_t timestamp, uint8_t level);
    void armSynced(uint64_t timestamp, uint arm, uint xDirection, float rotation, uint warmupState);
    void armUnsynced(uint64_t timestamp);
    void unlocked(uint64_t timestamp);
    void locked(uint64_t timestamp);
    void poseChanged(uint64_t timestamp, uint pose);
    void orientationReceived(uint64_t timestamp, QQuaternion orientation);
    void accelerometerReceived(uint64_t timestamp, QVector3D accel);
    void linearAccelerometerReceived(uint64_t timestamp, QVector3D accel);
    void gyroscopeReceived(uint64_t timestamp, QVector3D gyro);
    void featureVectorReceived(uint64_t timestamp, QList<int> fv, uint8_t motionArtifact);
    void mpfReceived(uint64_t timestamp, QList<float> mpf);
    void emgReceived(uint64_t timestamp, QList<int8_t> emg);
    void motionEventReceived(uint64_t timestamp, vav_direct::MotionEvent motionEvent);
    void syncFailedReceived(uint64_t timestamp, uint syncResult);
    void warmupCompleted(uint64_t timestamp, uint warmupResult);
    void logMessageReceived(uint64_t timestamp, QString message);
    void poseTypeChanged();
    void armChanged();
    void xDirectionChanged();
    void armSyncedChanged();
    void unlockedChanged();
    void warmupStateChanged();
    void warmupResultChanged();
    void nameChanged(QString name);
    void classifierTypeChanged();

public:
    Q_INVOKABLE bool setName(QString name);
    Q_INVOKABLE QString getName() const;
    Q_INVOKABLE void vibrate(uint type);
    // Vibrates in 100 ms steps of rising strength, from 50 up to 200, over
    // about `duration` ms. Durations below 100 ms are refused; a second call
    // while a ramp runs changes nothing.
    Q_INVOKABLE void rampVibrationWithDuration(int duration);
    Q_INVOKABLE void cancelRampVibration();
    Q_INVOKABLE void unlock(uint type);
    Q_INVOKABLE void lock();
    Q_INVOKABLE void notifyUserAction();
    Q_INVOKABLE void deepSleep();
    Q_INVOKABLE void ping(uint response);
    Q_INVOKABLE void trimEventQueue(uint maxLength);
    // quint64, a type QML knows: an address above 2^32 reaches scripts whole.
    Q_INVOKABLE quint64 macAddress() const;
    Q_INVOKABLE QString macAddressAsString() const;
    Q_INVOKABLE QString firmwareVersionAsString() const;
    Q_INVOKABLE uint classifierType() const;
    Q_INVOKABLE void setClassifier(uint type);
    Q_INVOKABLE void forceExpectCalibrationGesture();
    Q_INVOKABLE void setClassifierEnabled(bool enabled);

private:
    IVavDevice& device() const;
    void pollRssi();
    void rampTick();
    void clearArmSynced();

    vav::Vav* vav_;
    std::unique_ptr<IVavDevice> device_;
    vav::FirmwareVersion firmwareVersion_;
    std::uint64_t macAddress_;
    bool detached_ = false;
    bool connected_ = false;
    uint pose_ = static_cast<uint>(vav::Pose::Unknown);
    vav::Arm arm_ = vav::Arm::Unknown;
    vav::XDirection xDirection_ = vav::XDirection::Unknown;
    bool armSynced_ = false;
    bool unlocked_ = false;
    QTimer* rssiTimer_;
    bool rssiPolling_ = false;
    QTimer* rampTimer_;
    std::uint16_t rampStrength_ = 0;
    std::uint16_t rampStep_ = 0;
    int rampTicksLeft_ = 0;
    QMetaObject::Connection rampConnection_;
    int batteryLevel_ = -1;
    float gravity_[3] = {0.0f, 0.0f, 0.0f};
    vav::WarmupState warmupState_ = vav::WarmupState::Unknown;
    vav::WarmupResult warmupResult_ = vav::WarmupResult::Unknown;
    float rotation_ = 0.0f;
};
