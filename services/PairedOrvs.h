#pragma once

#include "bridge/hub/HubMetaTypes.h"
#include "hub/vav/FirmwareVersion.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// The armbands paired with this computer and the settings that outlive a
// connection. Nothing is kept in memory: every call opens the default
// QSettings, so the store is the only state and every caller sees the latest
// value. A call that lists armbands costs as much as there are armbands:
// whoever needs values of every armband takes them all from one armbands()
// and keeps them (the armband manager's list does, and reads them again on
// the change signals).
//
// Group "pairedOrvs" holds one child group per armband, named by its
// MAC in unsigned decimal, with "name", "order", "attached",
// "firmwareVersion" ("%1.%2.%3.%4"), "showVavGestures" and
// "hideOverlayWhenLocked"; the top-level counter "pairedOrvsNextOrder" only
// grows, so an armband paired later always lists after those paired before.
//
// An armband counts as paired when its group holds any key. Setters for
// an armband that is not paired do nothing: they would otherwise create a
// group that lists as a paired armband without order or version.
//
// Main thread only; signals are delivered directly.
class PairedOrvs : public QObject {
    Q_OBJECT

public:
    static PairedOrvs& instance();

    // One paired armband's stored values, as the single reads give them.
    struct Armband {
        std::uint64_t mac = 0;
        QString name;
        bool attached = false;
        // All zero when no well-formed version is stored.
        vav::FirmwareVersion firmwareVersion{};
        bool showVavGestures = true;
        bool hideOverlayWhenLocked = true;
    };
    // Every paired armband in pairing order, read in one pass.
    std::vector<Armband> armbands() const;

    bool isPaired(std::uint64_t mac) const;
    bool hasPairedOrvs() const;
    // Pairing order ("order" ascending; equal orders keep the store's order).
    std::vector<std::uint64_t> macAddresses() const;
    // Those whose "attached" is true, in the store's order.
    std::vector<std::uint64_t> attachedMacAddresses() const;
    // Every name that is not empty, in the store's order.
    QStringList names() const;
    QString name(std::uint64_t mac) const;
    // False for an armband that is not paired.
    bool isAttached(std::uint64_t mac) const;
    // False, with `out` untouched, when no well-formed version is stored.
    bool firmwareVersion(std::uint64_t mac, vav::FirmwareVersion& out) const;
    // True when not stored.
    bool showVavGestures(std::uint64_t mac) const;
    bool hideOverlayWhenLocked(std::uint64_t mac) const;
    // {"hideOverlayWhenLocked", "showVavGestures"} with the two flags.
    std::map<std::string, bool> vavPreferences(std::uint64_t mac) const;
    static std::map<std::string, bool> vavPreferences(const Armband& armband);

    // Pairs an armband that is not yet paired (attached, the next order
    // number, its version); does nothing for one that is.
    void addArmband(std::uint64_t mac, const vav::FirmwareVersion& version);
    void removeArmband(std::uint64_t mac);
    void setName(std::uint64_t mac, const QString& name);
    void setAttached(std::uint64_t mac, bool attached);
    void setFirmwareVersion(std::uint64_t mac, const vav::FirmwareVersion& version);
    void setShowVavGestures(std::uint64_t mac, bool show);
    void setHideOverlayWhenLocked(std::uint64_t mac, bool hide);

Q_SIGNALS:
    void showVavGesturesChanged(uint64_t macAddress, bool show);
    void hideOverlayWhenLockedChanged(uint64_t macAddress, bool show);
    void changed();
    void pairedVavAdded(uint64_t macAddress, vav::FirmwareVersion firmwareVersion);
    void pairedVavRemoved(uint64_t macAddress, vav::FirmwareVersion firmwareVersion);
    void pairedCountChanged();
    void propertyChanged();

private:
    PairedOrvs();

    // Sets an overlay flag of a paired armband and emits as the flag says.
    void setFlag(std::uint64_t mac, const char* key, bool value,
                 void (PairedOrvs::*flagChanged)(uint64_t, bool));
};
