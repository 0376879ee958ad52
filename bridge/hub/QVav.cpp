/*
 * Holds one armband's last known state and carries commands to it through device_, which is never
 * null once the constructor is done: it is either the device passed in or a DetachedDevice. Events
 * come in through the handlers, which store a value before emitting its signal, so a slot reading
 * that value back sees the new one. Commands go out through device(), and each method decides
 * whether a failure is passed on, swallowed or logged. The RSSI poll and the vibration ramp run on
 * timers of their own, which both disconnecting and detaching stop.
 */
#include "bridge/hub/QVav.h"

#include "bridge/BridgeLog.h"
#include "bridge/hub/VavValueText.h"
#include "common/TextForms.h"

#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace {

constexpr int kRssiPollIntervalMs = 30000;
constexpr int kRampStepMs = 100;
constexpr std::uint16_t kRampStartStrength = 50;
constexpr std::uint16_t kRampCeiling = 200;

// Stands in for the armband once its hub is gone. Readings are empty and every
// command that reports failures fails, so nothing reaches a freed handle.
class DetachedDevice : public IVavDevice {
public:
    void setName(const std::string&) override { gone(); }
    std::string name() const override { return {}; }
    std::uint64_t macAddress() const override { return 0; }
    std::uint16_t classifierType() const override { return 0; }
    std::uint32_t status() const override { return 0; }
    std::uint32_t unlockPose() const override { return 0xFFFF; }
    void vibrate(std::uint32_t) override { gone(); }
    void vibrateStep(std::uint16_t, std::uint8_t) override { gone(); }
    void unlock(std::uint32_t) override { gone(); }
    void lock() override { gone(); }
    void notifyUserAction(std::uint32_t) override { gone(); }
    void deepSleep() override { gone(); }
    void ping(std::uint32_t) override { gone(); }
    void trimEventQueue(std::uint32_t) override { gone(); }
    void requestRssi() override { gone(); }
    void requestBatteryLevel() override { gone(); }
    void setEmgMode(std::uint32_t) override { gone(); }
    void setEmgModeWithParameter(std::uint32_t, std::uint32_t) override { gone(); }
    void setImuMode(std::uint32_t) override { gone(); }
    void setSleepMode(std::uint32_t) override { gone(); }
    // These three do nothing instead of throwing, because the QVav methods that call them have no
    // way to report a failure.
    void setActiveClassifier(std::uint32_t, std::uint32_t) override {}
    void setClassifierMode(std::uint32_t) override {}
    void setLogMode(std::uint32_t) override {}

private:
    [[noreturn]] static void gone() { throw std::runtime_error("Vav is no longer attached"); }
};

// Only exceptions derived from std::exception stop here, which includes the one DetachedDevice
// throws; anything else still reaches the caller.
template <typename Call>
void swallowing(const char* what, Call&& call)
{
    try {
        call();
    } catch (const std::exception& e) {
        qCDebug(vezBridge) << what << "refused:" << e.what();
    }
}

} // namespace

// The address is read once, here, so macAddress() still answers after a detach, when the device
// itself would report 0. The initializer must test the member device_, as the parameter has
// already been moved from. A null device gives an object that is detached from the start.
QVav::QVav(vav::Vav* vav, std::unique_ptr<IVavDevice> device, vav::FirmwareVersion firmwareVersion, QObject* parent)
    : QObject(parent)
    , vav_(vav)
    , device_(std::move(device))
    , firmwareVersion_(firmwareVersion)
    , macAddress_(device_ ? device_->macAddress() : 0)
    , rssiTimer_(new QTimer(this))
    , rampTimer_(new QTimer(this))
{
    registerHubMetaTypes();
    if (!device_) {
        device_ = std::make_unique<DetachedDevice>();
        detached_ = true;
    }
    rssiTimer_->setObjectName(QStringLiteral("rssiTimer"));
    rssiTimer_->setInterval(kRssiPollIntervalMs);
    connect(rssiTimer_, &QTimer::timeout, this, &QVav::pollRssi);
    rampTimer_->setObjectName(QStringLiteral("rampTimer"));
    // The default coarse timer may be off by about 5%, which would be audible as drift over many
    // 100 ms steps.
    rampTimer_->setTimerType(Qt::PreciseTimer);
}

QVav::~QVav() = default;

IVavDevice& QVav::device() const
{
    return *device_;
}

// Emits no signal, not even disconnected. Replacing device_ destroys the old device, so this must
// run while destroying it is still allowed, before the hub goes.
void QVav::detachFromHub()
{
    cancelRampVibration();
    rssiTimer_->stop();
    rssiPolling_ = false;
    connected_ = false;
    detached_ = true;
    device_ = std::make_unique<DetachedDevice>();
}

bool QVav::hasCustomClassifier() const
{
    return device().status() == 1;
}

void QVav::setRssiPolling(bool on)
{
    rssiPolling_ = on;
    if (on && connected_)
        rssiTimer_->start();
    else
        rssiTimer_->stop();
}

// Runs on each timeout of rssiTimer_. The exception must end here, since Qt does not support
// throwing out of a slot into its event loop.
void QVav::pollRssi()
{
    // Nobody waits on a timer: report and keep polling.
    try {
        device().requestRssi();
    } catch (const std::exception& e) {
        qCWarning(vezBridge) << "RSSI request failed:" << e.what();
    }
}

// The mode is checked before the device is touched, so mode 4 returns quietly even on a detached
// armband, where mode 2 would throw.
void QVav::setEmgMode(uint mode)
{
    if (mode <= 3 || mode == 5)
        device().setEmgMode(mode);
}

void QVav::setEmgModeWithParameter(uint mode, uint parameter)
{
    if (mode <= 3 || mode == 5)
        device().setEmgModeWithParameter(mode, parameter);
}

void QVav::setImuMode(uint mode)
{
    device().setImuMode(mode == 0 || mode == 2 || mode == 3 ? mode : 1);
}

void QVav::setSleepMode(bool allowSleep)
{
    device().setSleepMode(allowSleep ? 0 : 1);
}

void QVav::setLogEnabled(bool enabled)
{
    device().setLogMode(enabled ? 1 : 0);
}

void QVav::setFirmwareVersion(const vav::FirmwareVersion& version)
{
    firmwareVersion_ = version;
}

void QVav::setConnected(std::uint64_t timestamp)
{
    // The state comes first: a refused battery request must not cost the
    // armband its connected state and signal.
    connected_ = true;
    Q_EMIT connected(timestamp);
    try {
        // The device is looked up after the signal, so if a slot of connected detached this
        // object, the request fails in DetachedDevice and ends in the log.
        device().requestBatteryLevel();
    } catch (const std::exception& e) {
        qCWarning(vezBridge) << "battery level request failed:" << e.what();
    }
}

// The timers are stopped before the signal, so slots find no ramp running. Arm sync, lock state
// and battery level keep their last values.
void QVav::setDisconnected(std::uint64_t timestamp)
{
    connected_ = false;
    rssiTimer_->stop();
    cancelRampVibration();
    Q_EMIT disconnected(timestamp);
}

bool QVav::setBatteryLevel(std::uint64_t timestamp, std::uint8_t level)
{
    // A level above 100 is stored as -1 and signalled as 255, as the signal's unsigned byte cannot
    // carry -1. From the initial -1, a level of 120 therefore counts as no change, while after a
    // level of 80 it is reported.
    const int stored = level <= 100 ? level : -1;
    if (stored == batteryLevel_)
        return false;
    batteryLevel_ = stored;
    Q_EMIT batteryLevelChanged(timestamp, level <= 100 ? level : 255);
    return true;
}

// Each property signal goes out only on a change and before the later fields are stored: a slot of
// armChanged still reads the old xDirection and rotation. Slots needing a consistent set should
// use armSynced, which comes last and is emitted even when nothing changed.
void QVav::setArmSynced(std::uint64_t timestamp, vav::Arm arm, vav::XDirection xDirection, float rotation,
                        vav::WarmupState warmupState)
{
    if (arm_ != arm) {
        arm_ = arm;
        Q_EMIT armChanged();
    }
    if (xDirection_ != xDirection) {
        xDirection_ = xDirection;
        Q_EMIT xDirectionChanged();
    }
    if (!armSynced_) {
        armSynced_ = true;
        Q_EMIT armSyncedChanged();
    }
    if (warmupState_ != warmupState) {
        warmupState_ = warmupState;
        Q_EMIT warmupStateChanged();
    }
    rotation_ = rotation;
    Q_EMIT armSynced(timestamp, static_cast<uint>(arm), static_cast<uint>(xDirection), rotation,
                     static_cast<uint>(warmupState));
}

// The arm, direction and rotation keep their last values; only the sync flag and both warmup
// values are cleared.
void QVav::setArmUnsynced(std::uint64_t timestamp)
{
    clearArmSynced();
    if (warmupState_ != vav::WarmupState::Unknown) {
        warmupState_ = vav::WarmupState::Unknown;
        Q_EMIT warmupStateChanged();
    }
    if (warmupResult_ != vav::WarmupResult::Unknown) {
        warmupResult_ = vav::WarmupResult::Unknown;
        Q_EMIT warmupResultChanged();
    }
    Q_EMIT armUnsynced(timestamp);
}

// unlockedChanged marks a real transition, while unlocked goes out for every event, repeats
// included. setLocked mirrors this.
void QVav::setUnlocked(std::uint64_t timestamp)
{
    if (!unlocked_) {
        unlocked_ = true;
        Q_EMIT unlockedChanged();
    }
    Q_EMIT unlocked(timestamp);
}

void QVav::setLocked(std::uint64_t timestamp)
{
    if (unlocked_) {
        unlocked_ = false;
        Q_EMIT unlockedChanged();
    }
    Q_EMIT locked(timestamp);
}

void QVav::setWarmupResult(std::uint64_t timestamp, vav::WarmupResult result)
{
    if (warmupResult_ != result) {
        warmupResult_ = result;
        Q_EMIT warmupResultChanged();
    }
    Q_EMIT warmupCompleted(timestamp, static_cast<uint>(result));
}

// Only stores the value; neither poseChanged nor poseTypeChanged is emitted here.
void QVav::setPose(vav::Pose pose)
{
    pose_ = static_cast<uint>(pose);
}

void QVav::updateLinearAcceleration(std::uint64_t timestamp, const vav::Vector3<float>& accel)
{
    // A low-pass filter keeps the gravity estimate; what is left is the motion.
    const float a[3] = {accel.x, accel.y, accel.z};
    // Each sample moves the estimate a fifth of the way to the reading. From the initial 0, a
    // steady 1.0 gives gravity 0.2, then 0.36, so the emitted motion is 0.8, then 0.64, and fades
    // towards 0. The first samples thus still contain gravity, and the settling time depends on
    // the sample rate.
    for (int i = 0; i < 3; ++i)
        gravity_[i] = static_cast<float>(0.8 * gravity_[i] + (1.0 - 0.8) * a[i]);
    Q_EMIT linearAccelerometerReceived(
        timestamp, QVector3D(a[0] - gravity_[0], a[1] - gravity_[1], a[2] - gravity_[2]));
}

// Announces the property change only; armUnsynced is left to setArmUnsynced, and the warmup values
// stay.
void QVav::clearArmSynced()
{
    if (armSynced_) {
        armSynced_ = false;
        Q_EMIT armSyncedChanged();
    }
}

bool QVav::setName(QString name)
{
    try {
        device().setName(name.toStdString());
    } catch (const std::exception& e) {
        qCDebug(vezBridge) << "name refused:" << e.what();
        return false;
    }
    // Reached only when the device took the name without throwing, so a refused name is never
    // announced.
    Q_EMIT nameChanged(name);
    return true;
}

QString QVav::getName() const
{
    return QString::fromStdString(device().name());
}

uint QVav::unlockPose() const
{
    return device().unlockPose();
}

void QVav::vibrate(uint type)
{
    swallowing("vibrate", [&] { device().vibrate(type); });
}

bool QVav::isRampRunning() const
{
    return rampTimer_->isActive();
}

void QVav::rampVibrationWithDuration(int duration)
{
    // A second start would connect rampTick again, running it twice per timeout, and would
    // overwrite the only handle to the first connection.
    if (rampTimer_->isActive())
        return;
    if (duration < kRampStepMs) {
        // The step would divide by zero (or run backwards): refuse.
        qCWarning(vezBridge) << "vibration ramp of" << duration << "ms refused; the shortest is" << kRampStepMs;
        return;
    }
    // Whole steps only: 1000 ms gives 10 steps of 15, while 450 ms gives 4 steps of 37.
    const int steps = duration / kRampStepMs;
    // At least 1, or a long ramp would stay at its start strength for ever.
    rampStep_ = static_cast<std::uint16_t>(std::max(1, (kRampCeiling - kRampStartStrength) / steps));
    rampTicksLeft_ = steps;
    rampStrength_ = kRampStartStrength;
    rampTimer_->setInterval(kRampStepMs);
    rampConnection_ = connect(rampTimer_, &QTimer::timeout, this, &QVav::rampTick);
    rampTimer_->start();
}

// Raises the strength before sending it, so a 1000 ms ramp sends 65, 80 and so on up to 200, and a
// 450 ms one ends at 198. The ramp is cancelled on the tick after its last pulse, so
// isRampRunning() stays true for one more interval.
void QVav::rampTick()
{
    if (rampStrength_ < kRampCeiling && rampTimer_->isActive() && rampTicksLeft_ > 0) {
        rampStrength_ = std::min<std::uint16_t>(kRampCeiling, static_cast<std::uint16_t>(rampStrength_ + rampStep_));
        --rampTicksLeft_;
        try {
            // The cap of 200 keeps the strength within a byte, so the mask loses nothing.
            device().vibrateStep(kRampStepMs, static_cast<std::uint8_t>(rampStrength_ & 0xFF));
        } catch (const std::exception& e) {
            qCWarning(vezBridge) << "vibration ramp stopped:" << e.what();
            cancelRampVibration();
        }
        return;
    }
    cancelRampVibration();
}

// Sends nothing to the armband; it only prevents further steps. Dropping the connection matters
// because every ramp makes a new one. Calling it with no ramp running is harmless.
void QVav::cancelRampVibration()
{
    if (rampTimer_->isActive())
        rampTimer_->stop();
    rampStrength_ = 0;
    rampTicksLeft_ = 0;
    QObject::disconnect(rampConnection_);
}

void QVav::unlock(uint type)
{
    swallowing("unlock", [&] { device().unlock(type); });
}

void QVav::lock()
{
    swallowing("lock", [&] { device().lock(); });
}

void QVav::notifyUserAction()
{
    swallowing("notify user action", [&] { device().notifyUserAction(0); });
}

void QVav::deepSleep()
{
    device().deepSleep();
}

void QVav::ping(uint response)
{
    device().ping(response);
}

void QVav::trimEventQueue(uint maxLength)
{
    device().trimEventQueue(maxLength);
}

quint64 QVav::macAddress() const
{
    return macAddress_;
}

QString QVav::macAddressAsString() const
{
    return QString::fromStdString(formatMacAddress(macAddress_, "-"));
}

QString QVav::firmwareVersionAsString() const
{
    return formatFirmwareVersion(firmwareVersion_);
}

uint QVav::classifierType() const
{
    // Keeps the low byte only: a device value of 0x0102 reads as 2.
    return device().classifierType() & 0xFF;
}

void QVav::setClassifier(uint type)
{
    device().setActiveClassifier(type, 0);
    Q_EMIT classifierTypeChanged();
}

// Switches the classifier off and on again, in that order, so it ends up enabled even if it was
// disabled before. The sync flag is cleared first and is set again only by setArmSynced.
void QVav::forceExpectCalibrationGesture()
{
    clearArmSynced();
    device().setClassifierMode(0);
    device().setClassifierMode(1);
}

// Enabling leaves the sync flag alone, since only a sync event from the armband may set it.
void QVav::setClassifierEnabled(bool enabled)
{
    if (!enabled)
        clearArmSynced();
    device().setClassifierMode(enabled ? 1 : 0);
}
