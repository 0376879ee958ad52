#pragma once

#include "tools/dongle-sim/FaultSettings.h"
#include "tools/dongle-sim/Reporter.h"
#include "tools/dongle-sim/TimerQueue.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vavsim {

// One armband at the GATT level: the fixed attribute handles of the control
// service, the command attribute and the data streams. It knows nothing of
// BGAPI; the dongle hands it reads and writes and carries its notifications.
class SimulatedArmband {
public:
    // handle, value, BGAPI attribute value type (1 notification, 2 indication)
    using NotifySink = std::function<void(std::uint16_t, const std::vector<std::uint8_t>&, std::uint8_t)>;

    // ATT results, as the dongle reports them (0x0400 + the ATT error code).
    static constexpr std::uint16_t kInvalidHandle = 0x0401;
    static constexpr std::uint16_t kReadNotPermitted = 0x0402;
    static constexpr std::uint16_t kWriteNotPermitted = 0x0403;
    static constexpr std::uint16_t kInvalidLength = 0x040d;

    SimulatedArmband(int index, std::uint64_t mac, std::int8_t rssi, TimerQueue& timers, Reporter& reporter,
                     const FaultSettings& faults);
    ~SimulatedArmband();
    SimulatedArmband(const SimulatedArmband&) = delete;
    SimulatedArmband& operator=(const SimulatedArmband&) = delete;

    int index() const { return index_; }
    std::uint64_t mac() const { return mac_; }
    std::int8_t rssi() const { return rssi_; }
    void setRssi(std::int8_t rssi) { rssi_ = rssi; }
    bool connected() const { return connected_; }
    bool asleep() const { return asleep_; }
    bool advertising() const { return !connected_ && !asleep_; }

    // The link comes up; notifications go to `sink`. `dropLink` is how the
    // armband ends the link itself (deep sleep).
    void linkUp(NotifySink sink, std::function<void()> dropLink);
    // The link is gone: streams stop, subscriptions and modes are forgotten.
    void linkDown();
    void wake() { asleep_ = false; }
    void setAsleep() { asleep_ = true; }

    // ATT read and write: 0 or an ATT result above.
    std::uint16_t read(std::uint16_t handle, std::vector<std::uint8_t>& value);
    std::uint16_t write(std::uint16_t handle, const std::vector<std::uint8_t>& value);

    // Scripted events; false when the stream that carries them is switched off.
    bool pose(std::uint16_t wireCode);
    bool sync(std::uint8_t armByte);
    bool unsync();
    bool motion(std::uint8_t type);
    bool log(const std::string& text);
    void setBattery(std::uint8_t level);
    void setFirmware(const std::vector<std::uint8_t>& value) { firmware_ = value; }
    // Feature vectors per second while they stream (50 by default).
    void setFeatureVectorRate(int hz) { fvPeriodUs_ = 1000000 / hz; }
    // What the following IMU notifications carry: the orientation (radians,
    // as the hub's pitch, roll and yaw read it back) and the gyroscope rates
    // (degrees per second). Before the first call gyroscope z counts the
    // notifications instead.
    void setMotion(double pitch, double roll, double yaw, double gx, double gy, double gz);
    bool synced() const { return synced_; }

private:
    void command(const std::vector<std::uint8_t>& frame);
    void setModes(std::uint8_t emg, std::uint8_t imu, std::uint8_t classifier, std::uint16_t emgRate,
                  std::uint16_t imuRate);
    void setLock(std::uint8_t state);
    void uploadChunk(const std::vector<std::uint8_t>& payload);
    void uploadEnd(const std::vector<std::uint8_t>& payload);
    bool classifierEvent(std::vector<std::uint8_t> event);

    std::uint16_t cccd(std::uint16_t handle) const;
    bool notify(std::uint16_t dataHandle, std::uint16_t configHandle, const std::vector<std::uint8_t>& value);
    void updateStreams();
    void scheduleStream(TimerQueue::Id& timer, std::int64_t dueUs, std::int64_t periodUs,
                        void (SimulatedArmband::*tick)());
    void stopStreams();
    void imuTick();
    void emgTick();
    void fvTick();
    void mpfTick();
    std::vector<std::uint8_t> emgSample();

    const int index_;
    const std::uint64_t mac_;
    std::int8_t rssi_;
    TimerQueue& timers_;
    Reporter& reporter_;
    const FaultSettings& faults_;

    std::string name_;
    std::uint8_t battery_ = 44;
    std::array<std::uint8_t, 20> info_ {};
    std::vector<std::uint8_t> firmware_;

    bool connected_ = false;
    bool asleep_ = false;
    NotifySink sink_;
    std::function<void()> dropLink_;
    std::map<std::uint16_t, std::uint16_t> cccds_;

    std::uint8_t emgMode_ = 0;
    std::uint8_t imuMode_ = 0;
    std::uint8_t classifierMode_ = 0;
    std::uint16_t emgRate_ = 200;
    std::uint16_t imuRate_ = 50;
    bool logOn_ = false;
    bool synced_ = false;
    TimerQueue::Id relockTimer_ = 0;
    TimerQueue::Id sleepTimer_ = 0;

    std::vector<std::uint8_t> model_;
    int modelChunks_ = 0;

    TimerQueue::Id imuTimer_ = 0;
    TimerQueue::Id emgTimer_ = 0;
    TimerQueue::Id fvTimer_ = 0;
    std::int64_t fvPeriodUs_ = 20000;
    TimerQueue::Id mpfTimer_ = 0;
    std::uint16_t imuSequence_ = 0;
    bool motionSet_ = false;
    std::array<std::int16_t, 4> quaternion_ {16384, 0, 0, 0}; // w, x, y, z
    std::array<std::int16_t, 3> gyroscope_ {};
    std::uint32_t emgSequence_ = 0;
    std::uint16_t fvSequence_ = 0;
    std::uint16_t mpfSequence_ = 0;
    int emgChannel_ = 0;
};

} // namespace vavsim
