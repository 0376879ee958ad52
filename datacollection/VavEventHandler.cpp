/*
 * The armband handlers turn a hub signal into a usage report, naming the armband by its address
 * and firmware as text. Attach, detach, connect and disconnect also write to two process-wide
 * registers, PairedOrvs and ActiveOrvs, which are keyed by the numeric MAC address instead. The
 * state that changes here is the map of rename connections: attach fills it, detach and the
 * destructor take connections down. The preferred armband is claimed on connect and given up on
 * disconnect, not on attach or detach.
 */
#include "datacollection/VavEventHandler.h"

#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "datacollection/INewSyncWarning.h"
#include "usage/VezUrezoraUsageReporter.h"
#include "scripting/ScriptVocabulary.h"
#include "services/IFirmwareUpdateNotifier.h"
#include "services/PairedOrvs.h"

#include <string>

namespace {

std::string macText(const QVav& vav)
{
    return vav.macAddressAsString().toStdString();
}

std::string firmwareText(const QVav& vav)
{
    return vav.firmwareVersionAsString().toStdString();
}

} // namespace

// The reporter is used without a null test, so it must be given; the other two are tested in
// onConnected.
VavEventHandler::VavEventHandler(VezUrezoraUsageReporter* usageReporter, IFirmwareUpdateNotifier* versionMonitor,
                                 INewSyncWarning* newSyncWarning)
    : usageReporter_(usageReporter)
    , versionMonitor_(versionMonitor)
    , newSyncWarning_(newSyncWarning)
{
}

// Disconnecting a handle whose QVav is already destroyed does nothing, so the entries need no
// check first.
VavEventHandler::~VavEventHandler()
{
    for (auto& entry : nameConnections_)
        QObject::disconnect(entry.second);
}

// Call it once: the connections are not unique, so a second call would run each handler twice per
// signal. The two handlers for the armband manager window are not connected here.
void VavEventHandler::listenTo(QHub& hub)
{
    connect(&hub, &QHub::poseDetected, this, &VavEventHandler::onPoseDetected);
    connect(&hub, &QHub::attached, this, &VavEventHandler::onAttached);
    connect(&hub, &QHub::detached, this, &VavEventHandler::onDetached);
    connect(&hub, &QHub::connected, this, &VavEventHandler::onConnected);
    connect(&hub, &QHub::disconnected, this, &VavEventHandler::onDisconnected);
    connect(&hub, &QHub::armSynced, this, &VavEventHandler::onArmSynced);
    connect(&hub, &QHub::armUnsynced, this, &VavEventHandler::onArmUnsynced);
    connect(&hub, &QHub::batteryLevelChanged, this, &VavEventHandler::onBatteryLevelChanged);
    connect(&hub, &QHub::rssiReceived, this, &VavEventHandler::onSignalStrength);
    connect(&hub, &QHub::warmupCompleted, this, &VavEventHandler::onWarmupCompleted);
    connect(&PairedOrvs::instance(), &PairedOrvs::pairedVavAdded, this, &VavEventHandler::onPaired);
    connect(&PairedOrvs::instance(), &PairedOrvs::pairedVavRemoved, this, &VavEventHandler::onUnpaired);
}

void VavEventHandler::onPoseDetected(QVav& vav, vav::Pose pose)
{
    usageReporter_->reportPoseDetected(macText(vav), firmwareText(vav), poseName(static_cast<std::uint32_t>(pose)));
}

void VavEventHandler::onAttached(QVav& vav)
{
    usageReporter_->reportAttachedVav(macText(vav), firmwareText(vav));
    usageReporter_->reportActiveClassifier(macText(vav), firmwareText(vav), static_cast<int>(vav.classifierType()));

    // A second attach of the same armband (or its new QVav after a hub reset)
    // replaces the connection, so that a rename is stored once.
    const std::uint64_t mac = vav.macAddress();
    // This must come before the assignment below, which would overwrite the old handle and leave
    // its connection alive.
    disconnectNameChanges(mac);
    // The lambda outlives this call, so it captures the address by value and not the QVav.
    nameConnections_[mac] = connect(&vav, &QVav::nameChanged, this,
                                    [mac](const QString& name) { PairedOrvs::instance().setName(mac, name); });

    PairedOrvs& store = PairedOrvs::instance();
    if (!store.isPaired(mac))
        store.addArmband(mac, vav.firmwareVersion());

    ActiveOrvs& orvs = ActiveOrvs::instance();
    // Compares the object and not just the address: a new QVav for a known address is registered,
    // the same one is not added twice.
    if (orvs.vavForMacAddress(mac) != &vav)
        orvs.add(&vav);
}

// The armband stays paired, so its next attach skips addArmband.
void VavEventHandler::onDetached(QVav& vav)
{
    usageReporter_->reportDetachedVav(macText(vav), firmwareText(vav));
    const std::uint64_t mac = vav.macAddress();
    disconnectNameChanges(mac);
    ActiveOrvs::instance().remove(mac);
    PairedOrvs::instance().setAttached(mac, false);
}

void VavEventHandler::onConnected(QVav& vav)
{
    if (versionMonitor_)
        versionMonitor_->notifyFirmwareUpdateAvailable(vav);

    const std::uint64_t mac = vav.macAddress();
    PairedOrvs& store = PairedOrvs::instance();
    // Attach stores the firmware of a new armband only, and nameChanged covers only later renames,
    // so both are written again on each connect.
    store.setFirmwareVersion(mac, vav.firmwareVersion());
    store.setName(mac, vav.getName());

    ActiveOrvs& orvs = ActiveOrvs::instance();
    // With A preferred, a connecting B changes nothing. When A disconnects the preference is
    // cleared, and B, though still connected, is not promoted; the next armband to connect takes
    // it.
    if (!orvs.preferredVav())
        orvs.setPreferredMacAddress(mac);

    // The readings come back through rssiReceived and are reported by onSignalStrength.
    vav.setRssiPolling(true);
    usageReporter_->reportConnectedVav(macText(vav), firmwareText(vav));

    if (newSyncWarning_)
        newSyncWarning_->showNewSyncWarningOnce();
}

void VavEventHandler::onDisconnected(QVav& vav)
{
    ActiveOrvs& orvs = ActiveOrvs::instance();
    if (orvs.isPreferred(vav.macAddress()))
        orvs.setPreferredMacAddress(0);
    usageReporter_->reportDisconnectedVav(macText(vav), firmwareText(vav));
}

// The signal carries only the armband, so its arm, direction, rotation and warmup state must be up
// to date before it is emitted.
void VavEventHandler::onArmSynced(QVav& vav)
{
    usageReporter_->reportSyncedVav(macText(vav), firmwareText(vav), static_cast<vav::Arm>(vav.arm()),
                                    static_cast<vav::XDirection>(vav.xDirection()), vav.rotation(),
                                    static_cast<vav::WarmupState>(vav.warmupState()));
}

void VavEventHandler::onArmUnsynced(QVav& vav)
{
    usageReporter_->reportUnsyncedVav(macText(vav), firmwareText(vav));
}

void VavEventHandler::onBatteryLevelChanged(QVav& vav)
{
    usageReporter_->reportBatteryLevelChanged(macText(vav), firmwareText(vav),
                                              static_cast<std::int8_t>(vav.batteryLevel()));
}

void VavEventHandler::onSignalStrength(QVav& vav, int8_t rssi)
{
    usageReporter_->reportVavSignalStrength(macText(vav), firmwareText(vav), rssi);
}

void VavEventHandler::onWarmupCompleted(QVav& vav)
{
    usageReporter_->reportWarmupCompleted(macText(vav), firmwareText(vav),
                                          static_cast<vav::WarmupResult>(vav.warmupResult()));
}

// The type comes from the signal and not from vav.classifierType(), which onAttached reads, so the
// report does not depend on the QVav being updated first.
void VavEventHandler::onClassifierChanged(QVav& vav, uint classifierType)
{
    usageReporter_->reportClassifierChanged(macText(vav), firmwareText(vav), static_cast<int>(classifierType));
}

void VavEventHandler::onCustomClassifierCreated(QVav& vav)
{
    usageReporter_->reportCreateCustomClassifier(macText(vav), firmwareText(vav));
}

// The store passes the address and firmware themselves, so this works for an armband that has no
// QVav.
void VavEventHandler::onPaired(uint64_t macAddress, vav::FirmwareVersion firmwareVersion)
{
    usageReporter_->reportPairedVav(macAddress, firmwareVersion);
}

void VavEventHandler::onUnpaired(uint64_t macAddress, vav::FirmwareVersion firmwareVersion)
{
    usageReporter_->reportUnpairedVav(macAddress, firmwareVersion);
}

// An unknown address is ignored, which lets onAttached call this on a first attach.
void VavEventHandler::disconnectNameChanges(std::uint64_t mac)
{
    const auto found = nameConnections_.find(mac);
    if (found == nameConnections_.end())
        return;
    QObject::disconnect(found->second);
    nameConnections_.erase(found);
}
