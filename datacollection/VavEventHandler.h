#pragma once

#include "hub/vav/Enums.h"
#include "hub/vav/FirmwareVersion.h"

#include <QMetaObject>
#include <QObject>

#include <cstdint>
#include <unordered_map>

class IFirmwareUpdateNotifier;
class INewSyncWarning;
class QVav;
class VezUrezoraUsageReporter;

// Turns the armband signals of the hub, the paired-armband store and the
// armband manager window into armband usage events, and on the way keeps the
// paired store and the register of active armbands in step: an attached
// armband is paired (once) and registered, a connected one stores its
// firmware and name, becomes preferred when none is, polls its signal
// strength and may bring the firmware notice and the new-sync warning; a
// detached one leaves the register and is marked not attached.
//
// While an armband is attached its name changes are stored in the paired
// store, through one connection per armband: a second attach of the same
// armband replaces it, so each rename is written once.
//
// The handlers are plain member functions; the application connects them.
// Main thread only. The three collaborators are not owned and must outlive
// the handler; the notifier and the warning may be null.
class QHub;

class VavEventHandler : public QObject {
    Q_OBJECT

public:
    VavEventHandler(VezUrezoraUsageReporter* usageReporter, IFirmwareUpdateNotifier* versionMonitor,
                    INewSyncWarning* newSyncWarning);
    ~VavEventHandler() override;

    // Connects the hub's armband signals and the paired store's to the slots
    // below, in the order the application relies on: before anything else it
    // hangs on the same signals.
    void listenTo(QHub& hub);

    // QHub.
    void onPoseDetected(QVav& vav, vav::Pose pose);
    void onAttached(QVav& vav);
    void onDetached(QVav& vav);
    void onConnected(QVav& vav);
    void onDisconnected(QVav& vav);
    void onArmSynced(QVav& vav);
    void onArmUnsynced(QVav& vav);
    void onBatteryLevelChanged(QVav& vav);
    void onSignalStrength(QVav& vav, int8_t rssi);
    void onWarmupCompleted(QVav& vav);

    // The armband manager window.
    void onClassifierChanged(QVav& vav, uint classifierType);
    void onCustomClassifierCreated(QVav& vav);

    // The paired-armband store.
    void onPaired(uint64_t macAddress, vav::FirmwareVersion firmwareVersion);
    void onUnpaired(uint64_t macAddress, vav::FirmwareVersion firmwareVersion);

private:
    void disconnectNameChanges(std::uint64_t mac);

    VezUrezoraUsageReporter* usageReporter_;
    IFirmwareUpdateNotifier* versionMonitor_;
    INewSyncWarning* newSyncWarning_;
    // The name-change connection of each attached armband, by MAC.
    std::unordered_map<std::uint64_t, QMetaObject::Connection> nameConnections_;
};
