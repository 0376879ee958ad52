/*
 * Reads and writes one settings group per armband, opening a new QSettings in each call. Reads of
 * one armband go through withArmband(), listings through forEachArmband(); both leave the settings
 * positioned inside the armband's group, so the code they run uses bare key names. Setters first
 * ask isPaired(), write in an inner scope that closes the QSettings, and then emit, so a directly
 * connected slot that reads the store finds the new value. addArmband() has to store a first key
 * itself before it can use such a setter.
 */
#include "services/PairedOrvs.h"

#include "bridge/hub/HubMetaTypes.h"
#include "bridge/hub/VavValueText.h"
#include "bridge/services/SettingsGroup.h"

#include <QSettings>

#include <algorithm>

namespace {

// These texts are the stored format: changing one makes values saved earlier read as missing. The
// two flag names also serve as map keys in vavPreferences().
const char kGroup[] = "pairedOrvs";
const char kNextOrder[] = "pairedOrvsNextOrder";
const char kName[] = "name";
const char kOrder[] = "order";
const char kAttached[] = "attached";
const char kFirmwareVersion[] = "firmwareVersion";
const char kShowVavGestures[] = "showVavGestures";
const char kHideOverlayWhenLocked[] = "hideOverlayWhenLocked";

// The one spelling of a MAC as a group name. macOfGroup() compares against it, so writing and
// listing must both use this function.
QString groupName(std::uint64_t mac)
{
    return QString::number(mac);
}

// The MAC a child group of "pairedOrvs" stands for. Only the exact text the
// store writes names an armband: "+7" or "007" would list as 7 while every
// access to 7 opens another group, so the entry could never be removed.
bool macOfGroup(const QString& group, std::uint64_t& mac)
{
    // Text that is no number, or is too large for 64 bits, clears `ok`. `mac` is overwritten even
    // when the result is false, so callers must test the result first.
    bool ok = false;
    mac = group.toULongLong(&ok);
    return ok && groupName(mac) == group;
}

// Runs `function` inside "pairedOrvs"/<decimal MAC>.
template <typename Function>
decltype(auto) withArmband(QSettings& settings, std::uint64_t mac, Function&& function)
{
    // Both decltype(auto) pass on the result of `function`, so the same helper serves reads that
    // return a value and writes that return nothing.
    return withSettingsGroup(settings, QLatin1String(kGroup),
                             [&]() -> decltype(auto) { return withSettingsGroup(settings, groupName(mac), function); });
}

// Calls `function` with the MAC of each well-named group while `settings` stands inside that
// group. The order is that of childGroups(), not pairing order; armbands() sorts afterwards.
template <typename Function>
void forEachArmband(QSettings& settings, Function&& function)
{
    withSettingsGroup(settings, QLatin1String(kGroup), [&] {
        for (const QString& group : settings.childGroups()) {
            // Set by macOfGroup() below; groups it refuses are skipped, not removed.
            std::uint64_t mac = 0;
            // A group that is no decimal MAC was not written by us.
            if (!macOfGroup(group, mac))
                continue;
            withSettingsGroup(settings, group, [&] { function(mac); });
        }
    });
}

// A missing key reads as true, also for an armband that is not paired. The fallback must agree
// with the one in armbands() and with the defaults in Armband, or single reads and listings would
// differ.
bool readFlag(std::uint64_t mac, const char* key)
{
    QSettings settings;
    return withArmband(settings, mac, [&] { return settings.value(QLatin1String(key), true).toBool(); });
}

} // namespace

// Built at the first call and kept until the program exits, so connections to its signals can be
// made at any time in between.
PairedOrvs& PairedOrvs::instance()
{
    static PairedOrvs store;
    return store;
}

// The constructor is private and runs inside instance(), so this registration is done before a
// caller can connect to the store or make it emit.
PairedOrvs::PairedOrvs()
{
    registerHubMetaTypes();
}

// Nested groups count as well as keys. The MAC comes as a number, so no check of the group's
// spelling is needed here.
bool PairedOrvs::isPaired(std::uint64_t mac) const
{
    // A group exists while something is stored under it. Asked inside the
    // armband's own group: listing every armband's group costs as much as
    // there are armbands, and this is asked for each of them.
    QSettings settings;
    return withArmband(settings, mac,
                       [&] { return !settings.childKeys().isEmpty() || !settings.childGroups().isEmpty(); });
}

bool PairedOrvs::hasPairedOrvs() const
{
    // The same armbands macAddresses() lists: a stray key or group must not
    // count as a pairing that nothing shows.
    QSettings settings;
    // Stops at the first group with a valid name and reads none of the values inside.
    return withSettingsGroup(settings, QLatin1String(kGroup), [&] {
        const QStringList groups = settings.childGroups();
        return std::any_of(groups.begin(), groups.end(), [](const QString& group) {
            std::uint64_t mac = 0;
            return macOfGroup(group, mac);
        });
    });
}

// Collects the armbands with their order numbers, sorts the pairs and then drops the numbers,
// since Armband has no field for them. For example, groups 10 (order 1) and 9 (order 0) come out
// as 9, 10.
std::vector<PairedOrvs::Armband> PairedOrvs::armbands() const
{
    QSettings settings;
    std::vector<std::pair<Armband, int>> armbands;
    forEachArmband(settings, [&](std::uint64_t mac) {
        Armband armband;
        armband.mac = mac;
        armband.name = settings.value(QLatin1String(kName)).toString();
        armband.attached = settings.value(QLatin1String(kAttached), false).toBool();
        // Missing or malformed text sets the version back to zero, whatever the parser left in it,
        // so a bad version does not drop the armband from the list.
        if (!parseFirmwareVersion(armband.firmwareVersion, settings.value(QLatin1String(kFirmwareVersion)).toString()))
            armband.firmwareVersion = vav::FirmwareVersion{};
        armband.showVavGestures = settings.value(QLatin1String(kShowVavGestures), true).toBool();
        armband.hideOverlayWhenLocked = settings.value(QLatin1String(kHideOverlayWhenLocked), true).toBool();
        // An entry without a stored order counts as 0 and so sorts beside the first armband ever
        // paired.
        armbands.emplace_back(std::move(armband), settings.value(QLatin1String(kOrder), 0).toInt());
    });
    // Only the order number is compared; stability keeps entries with equal numbers in the order
    // they were read.
    std::stable_sort(armbands.begin(), armbands.end(),
                     [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<Armband> sorted;
    sorted.reserve(armbands.size());
    for (auto& armband : armbands)
        sorted.push_back(std::move(armband.first));
    return sorted;
}

// Goes through armbands() because only that applies the pairing order; the price is reading all
// values of each armband.
std::vector<std::uint64_t> PairedOrvs::macAddresses() const
{
    std::vector<std::uint64_t> macs;
    for (const Armband& armband : armbands())
        macs.push_back(armband.mac);
    return macs;
}

// Reads just the one flag per armband and does not sort, so the order can differ from
// macAddresses(). A missing flag counts as not attached.
std::vector<std::uint64_t> PairedOrvs::attachedMacAddresses() const
{
    QSettings settings;
    std::vector<std::uint64_t> macs;
    forEachArmband(settings, [&](std::uint64_t mac) {
        if (settings.value(QLatin1String(kAttached), false).toBool())
            macs.push_back(mac);
    });
    return macs;
}

// Equal names of different armbands each appear, so the list can hold duplicates and may be
// shorter than the number of armbands.
QStringList PairedOrvs::names() const
{
    QSettings settings;
    QStringList names;
    forEachArmband(settings, [&](std::uint64_t) {
        const QString name = settings.value(QLatin1String(kName)).toString();
        if (!name.isEmpty())
            names << name;
    });
    return names;
}

// Gives an empty string both for an armband without a name and for one that is not paired.
QString PairedOrvs::name(std::uint64_t mac) const
{
    QSettings settings;
    return withArmband(settings, mac, [&] { return settings.value(QLatin1String(kName)).toString(); });
}

bool PairedOrvs::isAttached(std::uint64_t mac) const
{
    if (!isPaired(mac))
        return false;
    QSettings settings;
    return withArmband(settings, mac, [&] { return settings.value(QLatin1String(kAttached), false).toBool(); });
}

// A missing version reads as empty text and is left to the parser to refuse. removeArmband()
// relies on this leaving its zeroed version alone.
bool PairedOrvs::firmwareVersion(std::uint64_t mac, vav::FirmwareVersion& out) const
{
    QSettings settings;
    const QString text =
        withArmband(settings, mac, [&] { return settings.value(QLatin1String(kFirmwareVersion)).toString(); });
    return parseFirmwareVersion(out, text);
}

bool PairedOrvs::showVavGestures(std::uint64_t mac) const
{
    return readFlag(mac, kShowVavGestures);
}

bool PairedOrvs::hideOverlayWhenLocked(std::uint64_t mac) const
{
    return readFlag(mac, kHideOverlayWhenLocked);
}

// Fills just the two flags of a temporary Armband, which is all the overload below looks at. Each
// flag opens the store once; callers that already hold an Armband should pass that instead.
std::map<std::string, bool> PairedOrvs::vavPreferences(std::uint64_t mac) const
{
    Armband armband;
    armband.showVavGestures = showVavGestures(mac);
    armband.hideOverlayWhenLocked = hideOverlayWhenLocked(mac);
    return vavPreferences(armband);
}

std::map<std::string, bool> PairedOrvs::vavPreferences(const Armband& armband)
{
    return {{kShowVavGestures, armband.showVavGestures}, {kHideOverlayWhenLocked, armband.hideOverlayWhenLocked}};
}

// Emits changed() and propertyChanged() from within setFirmwareVersion() first, then its own three
// signals. By then the order, the attached flag and the version are all stored.
void PairedOrvs::addArmband(std::uint64_t mac, const vav::FirmwareVersion& version)
{
    if (isPaired(mac))
        return;
    {
        QSettings settings;
        // The first armband gets 0 and leaves the counter at 1. Removal does not lower the
        // counter, so a number is not handed out again.
        const int order = settings.value(QLatin1String(kNextOrder), 0).toInt();
        // These keys are what makes the armband count as paired. Without them setFirmwareVersion()
        // below would return without storing the version.
        withArmband(settings, mac, [&] {
            settings.setValue(QLatin1String(kAttached), true);
            settings.setValue(QLatin1String(kOrder), order);
        });
        // Written after withArmband() has returned, because the counter lives at the top level and
        // not in the armband's group.
        settings.setValue(QLatin1String(kNextOrder), order + 1);
    }
    setFirmwareVersion(mac, version);
    Q_EMIT changed();
    Q_EMIT pairedVavAdded(mac, version);
    Q_EMIT pairedCountChanged();
}

// The version is read before the group goes, since pairedVavRemoved() still has to carry it.
void PairedOrvs::removeArmband(std::uint64_t mac)
{
    if (!isPaired(mac))
        return;
    vav::FirmwareVersion version;
    firmwareVersion(mac, version); // all zero when none can be read
    {
        QSettings settings;
        // Called from the parent group with the child's name: QSettings::remove() takes the key
        // and everything below it, so isPaired() is false afterwards.
        withSettingsGroup(settings, QLatin1String(kGroup), [&] { settings.remove(groupName(mac)); });
    }
    Q_EMIT changed();
    Q_EMIT pairedVavRemoved(mac, version);
    Q_EMIT pairedCountChanged();
}

// Emits even when the name is the same as before. An empty name is stored too, and names() then
// leaves the armband out.
void PairedOrvs::setName(std::uint64_t mac, const QString& name)
{
    if (!isPaired(mac))
        return;
    {
        QSettings settings;
        withArmband(settings, mac, [&] { settings.setValue(QLatin1String(kName), name); });
    }
    Q_EMIT changed();
    Q_EMIT propertyChanged();
}

void PairedOrvs::setAttached(std::uint64_t mac, bool attached)
{
    if (!isPaired(mac))
        return;
    // Has to be read before the write, or the comparison below would find no change. Storing the
    // same value again emits nothing, unlike setName().
    const bool old = isAttached(mac);
    {
        QSettings settings;
        withArmband(settings, mac, [&] { settings.setValue(QLatin1String(kAttached), attached); });
    }
    if (old != attached) {
        Q_EMIT changed();
        Q_EMIT propertyChanged();
    }
}

// Also the last storing step of addArmband(). The text written by formatFirmwareVersion() must
// stay readable by parseFirmwareVersion(), which the readers use.
void PairedOrvs::setFirmwareVersion(std::uint64_t mac, const vav::FirmwareVersion& version)
{
    if (!isPaired(mac))
        return;
    {
        QSettings settings;
        withArmband(settings, mac,
                    [&] { settings.setValue(QLatin1String(kFirmwareVersion), formatFirmwareVersion(version)); });
    }
    Q_EMIT changed();
    Q_EMIT propertyChanged();
}

// `flagChanged` is the signal of that one flag and is emitted only on a real change; the two
// general signals follow each write to a paired armband.
void PairedOrvs::setFlag(std::uint64_t mac, const char* key, bool value,
                         void (PairedOrvs::*flagChanged)(uint64_t, bool))
{
    if (!isPaired(mac))
        return;
    // A flag not yet stored counts as true here, so storing true for the first time does not emit
    // `flagChanged`, while storing false does.
    const bool old = readFlag(mac, key);
    {
        QSettings settings;
        withArmband(settings, mac, [&] { settings.setValue(QLatin1String(key), value); });
    }
    if (old != value)
        Q_EMIT(this->*flagChanged)(mac, value);
    Q_EMIT changed();
    Q_EMIT propertyChanged();
}

void PairedOrvs::setShowVavGestures(std::uint64_t mac, bool show)
{
    setFlag(mac, kShowVavGestures, show, &PairedOrvs::showVavGesturesChanged);
}

void PairedOrvs::setHideOverlayWhenLocked(std::uint64_t mac, bool hide)
{
    setFlag(mac, kHideOverlayWhenLocked, hide, &PairedOrvs::hideOverlayWhenLockedChanged);
}
