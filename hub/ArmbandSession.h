#pragma once

#include "hub/ClassifierUpload.h"
#include "hub/Event.h"
#include "hub/ISessionOwner.h"
#include "hub/ITrainingSink.h"
#include "hub/gatt/HighRateEmgAssembler.h"
#include "hub/gatt/Payloads.h"
#include "hub/gatt/VibrationPattern.h"
#include "hub/vav/FirmwareVersion.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The armband handle of the hub's C interface points at an ArmbandSession.
struct zizidu_vav {
protected:
    zizidu_vav() = default;
    ~zizidu_vav() = default;
};

namespace zizidu {

// The hub's object for one armband, known by its MAC address. It lives from
// the first connection of its address until the hub goes, across any number
// of connections. It runs the connect-time reads and the firmware gate, turns
// attribute values into hub events, applies the locking policy to poses, and
// encodes the armband commands.
//
// Threads: the transport side is called by the thread holding the hub's work
// (the transport's reader or the hub's worker, one at a time), the
// command side on any thread. Each entry holds the session's mutex for its
// whole run, so writes from commands and from data handling never interleave;
// events are pushed, and the owner called, with it held.
class ArmbandSession : public zizidu_vav {
public:
    using Clock = std::chrono::steady_clock;

    // `connectTimeout`: how long the connect-time reads may take before the
    // session gives up on the connection and drops it.
    ArmbandSession(ISessionOwner& owner, std::uint64_t address,
                   std::chrono::milliseconds connectTimeout = std::chrono::seconds(5));
    // Drops a live connection.
    ~ArmbandSession();

    ArmbandSession(const ArmbandSession&) = delete;
    ArmbandSession& operator=(const ArmbandSession&) = delete;

    zizidu_vav_t handle() { return this; }
    static ArmbandSession* fromHandle(zizidu_vav_t vav) { return static_cast<ArmbandSession*>(vav); }

    // Transport side (the thread holding the hub's work).
    void onConnected(std::uint64_t timestamp, std::uint8_t connection);
    void onDisconnected(std::uint64_t timestamp);
    void onConnectFailed(std::uint64_t timestamp);
    void onRssi(std::uint64_t timestamp, std::int8_t rssi);
    void onAttributeData(std::uint64_t timestamp, std::uint16_t handle, const std::uint8_t* data, std::size_t size);
    // One of this connection's writes ended (they end in the order they were
    // made); `result` 0 when the armband took it.
    void onWriteCompleted(std::uint16_t result);
    // Drops a connection whose connect-time reads have not all been answered
    // within the connect timeout of `now`. Returns whether it did.
    bool checkConnectTimeout(Clock::time_point now);

    // Commands (any thread). Guarded ones throw std::runtime_error
    // "Unable to \"<op>\"; Vav has been rejected" / "...; Vav is not paired".
    // Frames go out only while connected; otherwise the command does nothing.
    void lock();
    void unlock(std::uint32_t unlockType);
    void notifyUserAction(std::uint32_t userActionType);
    void vibrate(std::uint32_t vibrationType);
    void vibrateWithPattern(const gatt::VibrationPattern& pattern);
    void ping(std::uint32_t value);
    void trimEventQueue(std::uint16_t maximumQueueLength);
    // Throws zizidu_common::RuntimeError "Vav is not connected" while there is
    // no connection: the name would be lost at the next connection's read.
    void setName(const std::string& name);
    // Throws zizidu_common::RuntimeError "Vav is not connected" while there is
    // no connection, rather than report an upload that never happened.
    // Returns once the frames are queued; what it returns tells when the
    // armband has taken them all (then, and only then, the armband counts
    // as holding a custom classifier) or why it has not: the link dropped,
    // a write failed, or the hub went.
    std::shared_ptr<ClassifierUpload> uploadCustomClassifier(std::uint8_t classifierIndex, const std::uint8_t* model,
                                                             std::size_t size);
    void setTrainingData(ITrainingSink* sink);
    void putIntoDeepSleep();
    void requestBatteryLevel();
    void setActiveClassifier(std::uint32_t classifierType, std::uint8_t classifierIndex);
    void setClassifierMode(std::uint32_t mode);
    void setEmgMode(std::uint32_t mode, std::uint16_t parameter);
    void setImuMode(std::uint32_t mode, std::uint16_t parameter);
    void setLogMode(std::uint32_t mode);
    void setSleepMode(std::uint32_t mode);
    void requestRssi();
    // Clears paired and stops the hub from connecting to the armband again.
    // A connected, ready armband is disconnected and reports unpaired after
    // disconnected; otherwise unpaired is reported at once.
    void unpair();

    // Getters (under the mutex).
    std::string name() const;
    std::uint64_t address() const { return address_; }
    vav::FirmwareVersion firmwareVersion() const;
    std::uint32_t unlockPose() const;
    // Type in the low byte, index in the high byte.
    std::uint16_t classifierType() const;
    std::uint32_t customClassifier() const;
    bool isRejected() const;
    bool isPaired() const;
    bool isConnected() const;
    bool isReady() const;

private:
    using Lock = std::lock_guard<std::mutex>;

    void requireNotRejected(const char* op) const;
    void requireUsable(const char* op) const;

    void handleConnectPhase(std::uint64_t timestamp, std::uint16_t handle, const std::uint8_t* data,
                            std::size_t size);
    void handleReadyData(std::uint64_t timestamp, std::uint16_t handle, const std::uint8_t* data, std::size_t size);
    void applyFirmware(std::uint64_t timestamp, const vav::FirmwareVersion& version);
    void applyInfo(const gatt::ArmbandInfo& info);
    void completeConnection(std::uint64_t timestamp);
    void handleClassifierEvent(std::uint64_t timestamp, const gatt::ClassifierEvent& event);
    void handlePose(std::uint64_t timestamp, vav::Pose pose);
    void handleEmg(std::uint64_t timestamp, std::uint16_t handle, const std::uint8_t* data, std::size_t size);
    void handleLogText(std::uint64_t timestamp, const std::uint8_t* data, std::size_t size);

    void reject(std::uint64_t timestamp, const std::string& text);
    void writeModes();
    void changeLogMode(std::uint32_t mode);
    // Every write of the session goes through here, so that each write
    // completion can be matched to its write.
    void write(std::uint16_t handle, const std::uint8_t* data, std::size_t size);
    void writeFrame(const std::vector<std::uint8_t>& frame);
    void failUpload(const std::string& message);
    void writeConfiguration(std::uint16_t handle, std::uint16_t value);
    void dropConnection();
    void push(const Event& event);
    void pushToSink(const Event& event);

    ISessionOwner& owner_;
    const std::uint64_t address_;
    const std::chrono::milliseconds connectTimeout_;

    std::string name_;
    vav::FirmwareVersion firmware_;
    std::uint32_t unlockPose_ = 0xFFFF;
    std::uint8_t classifierType_ = 0;
    std::uint8_t classifierIndex_ = 0;
    bool streamWithIndications_ = false;
    bool connected_ = false;
    bool ready_ = false;
    bool paired_ = false;
    bool rejected_ = false;
    bool unlocked_ = false;
    std::uint32_t pose_ = 0xFFFF;
    std::uint32_t arm_ = 2;
    std::uint8_t connection_ = 0;
    std::uint32_t emgMode_ = 0;
    std::uint16_t emgParameter_ = 200;
    bool highRateEmg_ = false;
    std::uint32_t imuMode_ = 1;
    std::uint16_t imuParameter_ = 50;
    std::uint32_t classifierMode_ = 1;
    std::uint32_t previousLogMode_ = 0;
    std::uint32_t logMode_ = 0;
    std::uint32_t sleepMode_ = 0;
    std::uint32_t customClassifier_ = 0;
    ITrainingSink* trainingSink_ = nullptr;
    // Writes made and writes completed on the current connection.
    std::uint64_t writesMade_ = 0;
    std::uint64_t writesCompleted_ = 0;
    // The upload under way, if any, and the numbers of its first and last
    // write (the end frame) among writesMade_.
    std::shared_ptr<ClassifierUpload> upload_;
    std::uint64_t uploadFirstWrite_ = 0;
    std::uint64_t uploadLastWrite_ = 0;
    gatt::HighRateEmgAssembler emgAssembler_;
    // When the current connection came up, and whether the connect timeout
    // has already dropped it.
    Clock::time_point connectedAt_{};
    bool connectTimeoutFired_ = false;
    // The firmware of the current connection passed the gate.
    bool firmwareChecked_ = false;
    mutable std::mutex mutex_;
};

} // namespace zizidu
