#pragma once

#include "bridge/hub/HubMetaTypes.h"
#include "bridge/hub/IHubBackend.h"
#include "bridge/hub/QVavDirectListener.h"
#include "bridge/hub/QVavListener.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class QVav;
class RepeatingRunner;

// The Qt side's owner of the armband hub. The hub library hands its events
// to the listeners on the thread doing its work, the dongle's reader for the
// armbands' events, one thread at a time (a hub that cannot is pumped on a
// thread of QHub's own); the listeners' signals reach its slots on the main
// thread as queued calls, in order: a notification crosses one thread on its
// way from the port. It keeps one QVav per armband and re-emits each event as
// QHub and QVav signals. It also carries the pairing ("attaching") state and
// the dongle's connection state.
//
// reset() may run at any time on the main thread, but not from a slot of the
// signals it emits itself (refused). It stops the pump, drops the events the
// old hub had already queued for the main thread, and detaches the old QVavs
// (they stay until their deferred deletion, read as disconnected and reach no
// library object) before the old hub goes; the dongle then reads as not
// connected until the new hub reports it.
//
// Main thread, except the pump.
class QHub : public QObject {
    Q_OBJECT

public:
    // `makeHub` builds the hub at each reset; by default the hub library's.
    explicit QHub(QObject* parent = nullptr);
    explicit QHub(HubBackendFactory makeHub, QObject* parent = nullptr);
    // Stops the pump before the hub and the listeners go.
    ~QHub() override;

    // (Re)creates the hub and starts the pump. False, with the pump stopped
    // and no hub, when the hub cannot be made or a slot of willReset or
    // didReset throws; false, changing nothing, when called during a reset.
    bool reset();

    // Pairing. attachByMacAddress and pairWithAny drop the library's refusal;
    // the others throw it. Without a hub (before a successful reset) they
    // throw std::runtime_error("no hub") where they would throw at all;
    // unpair() throws std::invalid_argument for a QVav this hub did not make
    // (one left over from before a reset).
    void attachByMacAddress(std::uint64_t mac);
    void pairWithAny(const std::vector<std::uint64_t>& macs);
    void attachToAny();
    void unpair(QVav& vav);
    void stopAttaching();
    void cancelAttachByMacAddress(std::uint64_t mac);
    // The current hub's locking policy (0 none, 1 standard); every reset makes
    // a hub with the library's default, so the shell sets it after each one.
    // Throws the library's refusal, or std::runtime_error("no hub").
    void setLockingPolicy(std::uint32_t policy);
    // Adds a listener of the current hub's raw events (the SDK server), which
    // runs where the hub hands on its events (see the class); once is enough,
    // a second add changes nothing.
    // Every reset makes a hub without it. Throws std::runtime_error("no hub").
    void addDeviceListener(vav::DeviceListener* listener);

    bool isAttaching() const { return attaching_; }
    bool isAttachingTo(std::uint64_t mac) const { return attachingMacs_.value(mac, false); }
    bool isHostConnected() const { return hostConnected_; }
    int connectedCount() const;
    bool hasHub() const { return static_cast<bool>(hub_); }

    QVav* findOrCreateVav(vav::Vav* vav, const vav::FirmwareVersion& firmwareVersion);
    // The QVav of an armband of the current hub, or null.
    QVav* vavFor(vav::Vav* vav) const;

Q_SIGNALS:
    void attachingChanged();
    void connectionChanged();
    void poseDetected(QVav& vav, vav::Pose pose);
    void attached(QVav& vav);
    void detached(QVav& vav);
    void connected(QVav& vav);
    void disconnected(QVav& vav);
    void batteryLevelChanged(QVav& vav);
    void rssiReceived(QVav& vav, int8_t rssi);
    void armSynced(QVav& vav);
    void armUnsynced(QVav& vav);
    void warmupCompleted(QVav& vav);
    void firmwareVersionMismatched(uint64_t timestamp, QVav& vav, vav::FirmwareVersion haveVersion,
                                   vav::FirmwareVersion needVersion);
    void hostConnectionStateChanged(bool connected);
    void willReset();
    void didReset();

public Q_SLOTS:
    void onAttach(vav::Vav* vav, uint64_t timestamp, vav::FirmwareVersion firmwareVersion);
    void onDetach(vav::Vav* vav, uint64_t timestamp);
    void onConnect(vav::Vav* vav, uint64_t timestamp, vav::FirmwareVersion firmwareVersion);
    void onDisconnect(vav::Vav* vav, uint64_t timestamp);
    void onBatteryLevelReceived(vav::Vav* vav, uint64_t timestamp, uint8_t level);
    void onArmSync(vav::Vav* vav, uint64_t timestamp, vav::Arm arm, vav::XDirection xDirection, float rotation,
                   vav::WarmupState warmupState);
    void onArmUnsync(vav::Vav* vav, uint64_t timestamp);
    void onUnlock(vav::Vav* vav, uint64_t timestamp);
    void onLock(vav::Vav* vav, uint64_t timestamp);
    void onPose(vav::Vav* vav, uint64_t timestamp, vav::Pose pose);
    void onOrientationData(vav::Vav* vav, uint64_t timestamp, vav::Quaternion<float> q);
    void onAccelerometerData(vav::Vav* vav, uint64_t timestamp, vav::Vector3<float> accel);
    void onGyroscopeData(vav::Vav* vav, uint64_t timestamp, vav::Vector3<float> gyro);
    void onFirmwareVersionMismatch(vav::Vav* vav, uint64_t timestamp, vav::FirmwareVersion have,
                                   vav::FirmwareVersion need);
    void onFeatureVectorData(vav::Vav* vav, uint64_t timestamp, std::vector<int> fv, uint8_t motionArtifact);
    void onMpfData(vav::Vav* vav, uint64_t timestamp, std::vector<float> mpf);
    void onEmgData(vav::Vav* vav, uint64_t timestamp, std::vector<int8_t> emg);
    void onRssi(vav::Vav* vav, uint64_t timestamp, int8_t rssi);
    void onMotionEvent(vav::Vav* vav, uint64_t timestamp, vav_direct::MotionEvent motionEvent);
    void onSyncFailed(vav::Vav* vav, uint64_t timstamp, vav_direct::SyncResult syncResult);
    void onWarmupCompleted(vav::Vav* vav, uint64_t timestamp, vav::WarmupResult warmupResult);
    void onHostConnected(uint64_t timestamp);
    void onHostDisconnected(uint64_t timestamp);
    void onLogMessage(vav::Vav* vav, uint64_t timestamp, QString message);

protected:
    // Queued calls from the pump pass here first (see PumpHandoff.h).
    bool event(QEvent* event) override;

private:
    void runOnce();
    // Stops the hub's events reaching the listeners (the pump, or the hub's
    // own delivery): no listener call is under way when it returns.
    void stopPump();
    void startPump();
    IHubBackend& requireHub();
    void connectListeners();
    // Connects a listener signal so that its slot runs on this object's
    // thread, through the queue below when emitted on the pump.
    template <typename Listener, typename... SignalArgs, typename... SlotArgs>
    void relay(Listener* listener, void (Listener::*signal)(SignalArgs...), void (QHub::*slot)(SlotArgs...));
    void postFromPump(std::function<void()> call);
    void drainPumped(std::uint64_t generation);
    // Posts a drain for events queued behind a handler that runs a nested
    // event loop; called at each turn of this thread's event loops.
    void resumeDrain();

    // Marks a listener event's handler running on this thread.
    class Handling {
    public:
        explicit Handling(QHub& hub);
        ~Handling();
        Handling(const Handling&) = delete;
        Handling& operator=(const Handling&) = delete;

    private:
        QHub& hub_;
    };

    HubBackendFactory makeHub_;
    std::unique_ptr<RepeatingRunner> runner_;
    QVavListener listener_;
    QVavDirectListener directListener_;
    std::unique_ptr<IHubBackend> hub_;
    // The hub hands its events to the listeners from its own threads, and
    // the runner stays stopped.
    bool hubDelivers_ = false;
    std::unordered_map<vav::Vav*, QVav*> orvs_;
    bool attaching_ = false;
    QMap<std::uint64_t, bool> attachingMacs_;
    bool hostConnected_ = false;
    // Set by reset() until the events the old hub had queued are drained.
    bool draining_ = false;
    bool resetting_ = false;
    // Listener events' handlers on this thread's stack (nested event loops
    // stack them), and the QVavs a reset retired meanwhile.
    int handling_ = 0;
    std::vector<QPointer<QVav>> retired_;

    // Listener events on their way from the pump. A burst of them (one motion
    // packet is three) wakes the main thread once: only the event that finds
    // no drain queued posts one. Each reset starts a generation (changed
    // under the mutex, on this object's thread): drains and markers posted
    // in an older one do nothing.
    Qt::HANDLE mainThreadId_ = nullptr;
    std::mutex pumpedMutex_;
    std::deque<std::function<void()>> pumped_;
    bool drainPosted_ = false;
    std::uint64_t resetGeneration_ = 0;
};
