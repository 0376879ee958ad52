#include "bridge/hub/QHub.h"

#include "bridge/BridgeLog.h"
#include "bridge/hub/DirectHubBackend.h"
#include "bridge/hub/PumpHandoff.h"
#include "bridge/hub/QVav.h"
#include "common/Handoffs.h"
#include "common/RepeatingRunner.h"

#include <QAbstractEventDispatcher>
#include <QEvent>
#include <QMetaObject>
#include <QThread>

#include <QScopeGuard>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

namespace {

// How long the pump pauses after a run that failed, so that a hub failing at
// once does not spin a core.
constexpr std::uint32_t kFailedRunPauseMs = 10;

} // namespace

QHub::QHub(QObject* parent)
    : QHub(DirectHubBackend::factory(), parent)
{
}

QHub::QHub(HubBackendFactory makeHub, QObject* parent)
    : QObject(parent)
    , makeHub_(std::move(makeHub))
    , runner_(std::make_unique<RepeatingRunner>([this] { runOnce(); },
                                                [this] {
                                                    // The runner runs only with a hub; stop() wakes it.
                                                    if (hub_)
                                                        hub_->wake();
                                                }))
{
    registerHubMetaTypes();
    mainThreadId_ = QThread::currentThreadId();
    connectListeners();
    // Each turn of an event loop on this thread; only a loop nested in one of
    // this object's handlers finds anything to do (see resumeDrain()).
    if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(thread())) {
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &QHub::resumeDrain);
        connect(dispatcher, &QAbstractEventDispatcher::awake, this, &QHub::resumeDrain);
    }
}

QHub::~QHub()
{
    stopPump();
    // The QVav children outlive the members; cut them off before the hub goes.
    for (auto& entry : orvs_)
        entry.second->detachFromHub();
}

template <typename Listener, typename... SignalArgs, typename... SlotArgs>
void QHub::relay(Listener* listener, void (Listener::*signal)(SignalArgs...), void (QHub::*slot)(SlotArgs...))
{
    connect(
        listener, signal, this,
        [this, slot](SignalArgs... args) {
            // Emitted on this thread (a backend calling back inside a call
            // made here), the slot runs at once, as a direct connection would.
            if (QThread::currentThreadId() == mainThreadId_) {
                Handling handling(*this);
                (this->*slot)(args...);
            } else
                postFromPump([this, slot, args...] { (this->*slot)(args...); });
        },
        Qt::DirectConnection);
}

void QHub::postFromPump(std::function<void()> call)
{
    bool post = false;
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(pumpedMutex_);
        pumped_.push_back(std::move(call));
        post = !drainPosted_;
        drainPosted_ = true;
        generation = resetGeneration_;
    }
    if (post) {
        handoffs::note();
        QMetaObject::invokeMethod(this, [this, generation] { drainPumped(generation); }, Qt::QueuedConnection);
    }
}

void QHub::drainPumped(std::uint64_t generation)
{
    // A drain takes only the events queued when it starts: a stream that
    // outruns the slots must not keep the loop from its timers and input. The
    // first event queued after this point posts the next drain.
    //
    // A slot may open a nested event loop (a message box); events arriving
    // meanwhile post a drain of their own, and those already queued are taken
    // up by the drain that the nested loop's first turn posts (resumeDrain()),
    // each from the queue's front, so they are neither held back nor
    // reordered.
    //
    // A drain posted before a reset leaves the queue alone: what it was
    // posted for went with the old hub, and the new hub's events, which have
    // posted a drain of their own behind reset()'s marker, must not be taken
    // ahead of it (they would be dropped as the old hub's).
    std::size_t budget = 0;
    {
        std::lock_guard<std::mutex> lock(pumpedMutex_);
        if (generation != resetGeneration_)
            return;
        drainPosted_ = false;
        budget = pumped_.size();
    }
    for (; budget > 0; --budget) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> lock(pumpedMutex_);
            // A slot that reset the hub ends this drain too.
            if (pumped_.empty() || generation != resetGeneration_)
                return;
            call = std::move(pumped_.front());
            pumped_.pop_front();
        }
        Handling handling(*this);
        call();
    }
}

void QHub::resumeDrain()
{
    // Outside a handler a queued event always has its drain posted; inside
    // one, a nested loop is turning, and the events queued behind the one
    // being handled have none until this posts it.
    if (handling_ == 0)
        return;
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(pumpedMutex_);
        if (pumped_.empty() || drainPosted_)
            return;
        drainPosted_ = true;
        generation = resetGeneration_;
    }
    QMetaObject::invokeMethod(this, [this, generation] { drainPumped(generation); }, Qt::QueuedConnection);
}

QHub::Handling::Handling(QHub& hub)
    : hub_(hub)
{
    ++hub_.handling_;
}

QHub::Handling::~Handling()
{
    if (--hub_.handling_ > 0)
        return;
    // The QVavs a reset retired while a handler ran (it may still be using
    // one) are deleted once no handler is left on the stack.
    std::vector<QPointer<QVav>> retired;
    retired.swap(hub_.retired_);
    for (const QPointer<QVav>& vav : retired) {
        if (vav)
            vav->deleteLater();
    }
}

void QHub::connectListeners()
{
    relay(&listener_, &QVavListener::paired, &QHub::onAttach);
    relay(&listener_, &QVavListener::unpaired, &QHub::onDetach);
    relay(&listener_, &QVavListener::connected, &QHub::onConnect);
    relay(&listener_, &QVavListener::disconnected, &QHub::onDisconnect);
    relay(&listener_, &QVavListener::armSynced, &QHub::onArmSync);
    relay(&listener_, &QVavListener::armUnsynced, &QHub::onArmUnsync);
    relay(&listener_, &QVavListener::unlocked, &QHub::onUnlock);
    relay(&listener_, &QVavListener::locked, &QHub::onLock);
    relay(&listener_, &QVavListener::poseChanged, &QHub::onPose);
    relay(&listener_, &QVavListener::orientationReceived, &QHub::onOrientationData);
    relay(&listener_, &QVavListener::accelerometerReceived, &QHub::onAccelerometerData);
    relay(&listener_, &QVavListener::gyroscopeReceived, &QHub::onGyroscopeData);
    relay(&listener_, &QVavListener::emgReceived, &QHub::onEmgData);
    relay(&listener_, &QVavListener::rssiReceived, &QHub::onRssi);
    relay(&listener_, &QVavListener::batteryLevelReceived, &QHub::onBatteryLevelReceived);
    relay(&listener_, &QVavListener::warmupCompleted, &QHub::onWarmupCompleted);
    relay(&directListener_, &QVavDirectListener::firmwareVersionMismatchDetected, &QHub::onFirmwareVersionMismatch);
    relay(&directListener_, &QVavDirectListener::featureVectorReceived, &QHub::onFeatureVectorData);
    relay(&directListener_, &QVavDirectListener::mpfReceived, &QHub::onMpfData);
    relay(&directListener_, &QVavDirectListener::motionEventReceived, &QHub::onMotionEvent);
    relay(&directListener_, &QVavDirectListener::syncFailed, &QHub::onSyncFailed);
    relay(&directListener_, &QVavDirectListener::hostConnected, &QHub::onHostConnected);
    relay(&directListener_, &QVavDirectListener::hostDisconnected, &QHub::onHostDisconnected);
    relay(&directListener_, &QVavDirectListener::logMessageReceived, &QHub::onLogMessage);
}

bool QHub::event(QEvent* event)
{
    if (event->type() == QEvent::MetaCall)
        pumphandoff::received();
    return QObject::event(event);
}

void QHub::runOnce()
{
    try {
        // No deadline: the pump sleeps until the hub has an event, and the
        // runner's stop() wakes it.
        hub_->run(0);
    } catch (const std::exception& e) {
        // Nobody above the pump could catch this. Report it, and pause.
        qCWarning(vezBridge) << "hub pump:" << e.what();
        std::this_thread::sleep_for(std::chrono::milliseconds(kFailedRunPauseMs));
    }
}

void QHub::stopPump()
{
    if (hubDelivers_) {
        hub_->stopDelivery();
        hubDelivers_ = false;
    }
    runner_->stop();
}

void QHub::startPump()
{
    // A hub that hands its events on from its own thread needs no pump: the
    // events then cross one thread fewer on their way here.
    hubDelivers_ = hub_->startDelivery();
    if (!hubDelivers_)
        runner_->start();
}

bool QHub::reset()
{
    // A reset asked for by a slot of this reset's own signals would start a
    // pump on a hub that the reset under way then destroys.
    if (resetting_) {
        qCWarning(vezBridge) << "a reset asked for during a reset is refused";
        return false;
    }
    resetting_ = true;
    const auto endReset = qScopeGuard([this] { resetting_ = false; });
    stopPump();
    // Events the old hub queued for this thread name its armband objects,
    // which die with it below. The pump is stopped, so none is on its way any
    // more: those waiting for a drain go now, and a drain already posted for
    // them finds itself stale. Until the marker posted here comes round,
    // listener events (a backend calling back on this thread) are dropped.
    // (Other calls queued to this object are left alone.) Events of the new
    // hub can only follow the marker, as its pump starts later.
    std::uint64_t generation = 0;
    {
        std::lock_guard<std::mutex> lock(pumpedMutex_);
        pumped_.clear();
        drainPosted_ = false;
        generation = ++resetGeneration_;
    }
    draining_ = true;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation == resetGeneration_)
                draining_ = false;
        },
        Qt::QueuedConnection);
    for (auto& entry : orvs_) {
        entry.second->detachFromHub();
        // A reset made from a nested event loop inside one of this object's
        // handlers must not delete the QVav that handler goes on to use: its
        // deletion waits for the handler (a deferred deletion would run in
        // the nested loop).
        if (handling_ > 0)
            retired_.emplace_back(entry.second);
        else
            entry.second->deleteLater();
    }
    orvs_.clear();
    // The slots of the reset set up what works with the hub (the SDK server
    // joins it as a listener): one that fails leaves a hub that would run
    // without it, so the reset fails instead, with no hub.
    const auto emitSafely = [](const char* which, const std::function<void()>& emitter) {
        try {
            emitter();
            return true;
        } catch (const std::exception& e) {
            qCWarning(vezBridge) << "a slot of" << which << "failed:" << e.what();
        } catch (...) {
            qCWarning(vezBridge) << "a slot of" << which << "failed";
        }
        return false;
    };
    const bool oldHubReleased = emitSafely("willReset", [this] { Q_EMIT willReset(); });

    hub_.reset();
    // The old hub's word on the dongle went with its events; until the new
    // hub reports it, the dongle reads as not connected, and says so.
    const bool hostWasConnected = hostConnected_;
    hostConnected_ = false;
    attaching_ = false;
    attachingMacs_.clear();
    const auto announce = [this, hostWasConnected] {
        Q_EMIT attachingChanged();
        Q_EMIT connectionChanged();
        if (hostWasConnected)
            Q_EMIT hostConnectionStateChanged(false);
    };
    if (!oldHubReleased) {
        announce();
        return false;
    }
    try {
        hub_ = makeHub_();
    } catch (const std::runtime_error& e) {
        qCWarning(vezBridge) << "no hub:" << e.what();
        announce();
        return false;
    }
    hub_->addListeners(&listener_, &directListener_);

    announce();
    if (!emitSafely("didReset", [this] { Q_EMIT didReset(); })) {
        hub_.reset();
        return false;
    }
    startPump();
    return true;
}

IHubBackend& QHub::requireHub()
{
    if (!hub_)
        throw std::runtime_error("no hub");
    return *hub_;
}

void QHub::attachByMacAddress(std::uint64_t mac)
{
    stopAttaching();
    try {
        requireHub().pairByMacAddress(mac);
    } catch (const std::exception& e) {
        qCDebug(vezBridge) << "pairing by address refused:" << e.what();
        return;
    }
    attachingMacs_[mac] = true;
    Q_EMIT attachingChanged();
}

void QHub::pairWithAny(const std::vector<std::uint64_t>& macs)
{
    stopAttaching();
    try {
        requireHub().pairByMacAddresses(macs);
    } catch (const std::exception& e) {
        qCDebug(vezBridge) << "pairing by addresses refused:" << e.what();
        return;
    }
    for (std::uint64_t mac : macs)
        attachingMacs_[mac] = true;
    Q_EMIT attachingChanged();
}

void QHub::attachToAny()
{
    stopAttaching();
    requireHub().pairAny(1);
    attaching_ = true;
    Q_EMIT attachingChanged();
}

void QHub::unpair(QVav& vav)
{
    stopAttaching();
    IHubBackend& hub = requireHub();
    // A QVav of a hub that reset holds an armband object that is gone.
    if (vav.isDetached() || vavFor(vav.vav()) != &vav)
        throw std::invalid_argument("Vav is not attached to this hub");
    hub.unpair(vav.vav());
}

void QHub::setLockingPolicy(std::uint32_t policy)
{
    requireHub().setLockingPolicy(policy);
}

void QHub::addDeviceListener(vav::DeviceListener* listener)
{
    requireHub().addListeners(listener, nullptr);
}

void QHub::stopAttaching()
{
    if (hostConnected_)
        requireHub().stopPairing();
    attaching_ = false;
    attachingMacs_.clear();
    Q_EMIT attachingChanged();
}

void QHub::cancelAttachByMacAddress(std::uint64_t mac)
{
    requireHub().cancelPairingByMacAddress(mac);
    attachingMacs_[mac] = false;
    Q_EMIT attachingChanged();
}

int QHub::connectedCount() const
{
    int count = 0;
    for (const auto& entry : orvs_) {
        if (entry.second && entry.second->isConnected())
            ++count;
    }
    return count;
}

QVav* QHub::findOrCreateVav(vav::Vav* vav, const vav::FirmwareVersion& firmwareVersion)
{
    auto found = orvs_.find(vav);
    if (found != orvs_.end() && found->second) {
        found->second->setFirmwareVersion(firmwareVersion);
        return found->second;
    }
    auto* q = new QVav(vav, requireHub().deviceFor(vav), firmwareVersion, this);
    orvs_[vav] = q;
    return q;
}

QVav* QHub::vavFor(vav::Vav* vav) const
{
    // While the old hub's events drain, the map is empty (it is refilled only
    // by the new hub's events), so every event for an armband finds nothing.
    auto found = orvs_.find(vav);
    return found == orvs_.end() ? nullptr : found->second;
}

void QHub::onAttach(vav::Vav* vav, uint64_t, vav::FirmwareVersion firmwareVersion)
{
    if (draining_ || !hub_)
        return;
    QVav* q = findOrCreateVav(vav, firmwareVersion);
    attachingMacs_[q->macAddress()] = false;
    attaching_ = false;
    Q_EMIT attached(*q);
    Q_EMIT attachingChanged();
}

void QHub::onFirmwareVersionMismatch(vav::Vav* vav, uint64_t timestamp, vav::FirmwareVersion have,
                                     vav::FirmwareVersion need)
{
    if (draining_ || !hub_)
        return;
    QVav* q = findOrCreateVav(vav, have);
    attachingMacs_[q->macAddress()] = false;
    Q_EMIT firmwareVersionMismatched(timestamp, *q, have, need);
    Q_EMIT attachingChanged();
}

void QHub::onDetach(vav::Vav* vav, uint64_t)
{
    if (QVav* q = vavFor(vav))
        Q_EMIT detached(*q);
}

void QHub::onConnect(vav::Vav* vav, uint64_t timestamp, vav::FirmwareVersion firmwareVersion)
{
    QVav* q = vavFor(vav);
    if (!q)
        return;
    q->setFirmwareVersion(firmwareVersion);
    q->setConnected(timestamp);
    Q_EMIT connected(*q);
    Q_EMIT connectionChanged();
}

void QHub::onDisconnect(vav::Vav* vav, uint64_t timestamp)
{
    QVav* q = vavFor(vav);
    if (!q)
        return;
    q->setDisconnected(timestamp);
    Q_EMIT disconnected(*q);
    Q_EMIT connectionChanged();
}

void QHub::onBatteryLevelReceived(vav::Vav* vav, uint64_t timestamp, uint8_t level)
{
    QVav* q = vavFor(vav);
    if (q && q->setBatteryLevel(timestamp, level))
        Q_EMIT batteryLevelChanged(*q);
}

void QHub::onArmSync(vav::Vav* vav, uint64_t timestamp, vav::Arm arm, vav::XDirection xDirection, float rotation,
                     vav::WarmupState warmupState)
{
    QVav* q = vavFor(vav);
    if (!q)
        return;
    q->setArmSynced(timestamp, arm, xDirection, rotation, warmupState);
    Q_EMIT armSynced(*q);
}

void QHub::onArmUnsync(vav::Vav* vav, uint64_t timestamp)
{
    QVav* q = vavFor(vav);
    if (!q)
        return;
    q->setArmUnsynced(timestamp);
    Q_EMIT armUnsynced(*q);
}

void QHub::onUnlock(vav::Vav* vav, uint64_t timestamp)
{
    if (QVav* q = vavFor(vav))
        q->setUnlocked(timestamp);
}

void QHub::onLock(vav::Vav* vav, uint64_t timestamp)
{
    if (QVav* q = vavFor(vav))
        q->setLocked(timestamp);
}

void QHub::onPose(vav::Vav* vav, uint64_t timestamp, vav::Pose pose)
{
    QVav* q = vavFor(vav);
    if (!q)
        return;
    q->setPose(pose);
    Q_EMIT poseDetected(*q, pose);
    Q_EMIT q->poseChanged(timestamp, static_cast<uint>(pose));
    Q_EMIT q->poseTypeChanged();
}

void QHub::onOrientationData(vav::Vav* vav, uint64_t timestamp, vav::Quaternion<float> quat)
{
    if (QVav* q = vavFor(vav))
        Q_EMIT q->orientationReceived(timestamp, QQuaternion(quat.w, quat.x, quat.y, quat.z));
}

void QHub::onAccelerometerData(vav::Vav* vav, uint64_t timestamp, vav::Vector3<float> accel)
{
    QVav* q = vavFor(vav);
    if (!q)
        return;
    Q_EMIT q->accelerometerReceived(timestamp, QVector3D(accel.x, accel.y, accel.z));
    q->updateLinearAcceleration(timestamp, accel);
}

void QHub::onGyroscopeData(vav::Vav* vav, uint64_t timestamp, vav::Vector3<float> gyro)
{
    if (QVav* q = vavFor(vav))
        Q_EMIT q->gyroscopeReceived(timestamp, QVector3D(gyro.x, gyro.y, gyro.z));
}

void QHub::onFeatureVectorData(vav::Vav* vav, uint64_t timestamp, std::vector<int> fv, uint8_t motionArtifact)
{
    if (QVav* q = vavFor(vav))
        Q_EMIT q->featureVectorReceived(timestamp, QList<int>(fv.begin(), fv.end()), motionArtifact);
}

void QHub::onMpfData(vav::Vav* vav, uint64_t timestamp, std::vector<float> mpf)
{
    if (QVav* q = vavFor(vav))
        Q_EMIT q->mpfReceived(timestamp, QList<float>(mpf.begin(), mpf.end()));
}

void QHub::onEmgData(vav::Vav* vav, uint64_t timestamp, std::vector<int8_t> emg)
{
    if (QVav* q = vavFor(vav))
        Q_EMIT q->emgReceived(timestamp, QList<int8_t>(emg.begin(), emg.end()));
}

void QHub::onRssi(vav::Vav* vav, uint64_t, int8_t rssi)
{
    if (QVav* q = vavFor(vav))
        Q_EMIT rssiReceived(*q, rssi);
}

void QHub::onMotionEvent(vav::Vav* vav, uint64_t timestamp, vav_direct::MotionEvent motionEvent)
{
    if (QVav* q = vavFor(vav))
        Q_EMIT q->motionEventReceived(timestamp, motionEvent);
}

void QHub::onSyncFailed(vav::Vav* vav, uint64_t timestamp, vav_direct::SyncResult syncResult)
{
    if (QVav* q = vavFor(vav))
        Q_EMIT q->syncFailedReceived(timestamp, syncResult.value);
}

void QHub::onWarmupCompleted(vav::Vav* vav, uint64_t timestamp, vav::WarmupResult warmupResult)
{
    QVav* q = vavFor(vav);
    if (!q)
        return;
    q->setWarmupResult(timestamp, warmupResult);
    Q_EMIT warmupCompleted(*q);
}

void QHub::onHostConnected(uint64_t)
{
    if (draining_)
        return;
    hostConnected_ = true;
    Q_EMIT hostConnectionStateChanged(true);
}

void QHub::onHostDisconnected(uint64_t)
{
    if (draining_)
        return;
    hostConnected_ = false;
    attaching_ = false;
    attachingMacs_.clear();
    Q_EMIT attachingChanged();
    Q_EMIT hostConnectionStateChanged(false);
}

void QHub::onLogMessage(vav::Vav* vav, uint64_t timestamp, QString message)
{
    if (QVav* q = vavFor(vav))
        Q_EMIT q->logMessageReceived(timestamp, message);
}
