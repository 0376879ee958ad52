/*
 * Presents the paired armbands as a flat Qt list model, with one extra row at the end while the
 * hub is attaching. A paired row joins two sources: settings from the PairedOrvs store, cached in
 * stored_, and live state such as connection and battery, asked of the attached QVav on each read.
 * Signals from the store, the hub and the register either reset the model, when the number of rows
 * may change, or announce changed data. The setters and commands go to the armband, the hub, the
 * store or the overlay.
 */
#include "shell/VavListModel.h"

#include "apps/GestureOverlay.h"
#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "bridge/hub/VavValueText.h"
#include "services/PairedOrvs.h"
#include "services/ShellLog.h"

#include <algorithm>
#include <exception>
#include <unordered_map>
#include <vector>

VavListModel::VavListModel(QHub& hub, GestureOverlay* overlay, ActiveOrvs& orvs, QObject* parent)
    : QAbstractListModel(parent)
    , hub_(hub)
    , overlay_(overlay)
    , orvs_(orvs)
{
    // The first two signals can add or remove a row, so they reset the model. The others change
    // only values, and a refresh lets the view keep its rows and selection.
    PairedOrvs& store = PairedOrvs::instance();
    connect(&store, &PairedOrvs::pairedCountChanged, this, &VavListModel::reset);
    connect(&hub_, &QHub::attachingChanged, this, &VavListModel::reset);
    connect(&store, &PairedOrvs::propertyChanged, this, &VavListModel::onStoredPropertyChanged);
    connect(&orvs_, &ActiveOrvs::changed, this, &VavListModel::refreshAllRows);
    connect(&hub_, &QHub::connectionChanged, this, &VavListModel::refreshAllRows);
    connect(&hub_, &QHub::batteryLevelChanged, this, &VavListModel::refreshAllRows);
}

VavListModel::VavListModel(QHub& hub, GestureOverlay* overlay, QObject* parent)
    : VavListModel(hub, overlay, ActiveOrvs::instance(), parent)
{
}

// A valid parent is a row, and rows have no children. With two paired armbands the count is 2, or
// 3 while the hub is attaching.
int VavListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    const int paired = static_cast<int>(storedRows().size());
    return paired + (hub_.isAttaching() ? 1 : 0);
}

QVariant VavListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.model() != this || index.row() < 0 || index.column() < 0)
        return QVariant();
    if (role < NameRole || role > BatteryStatusStringRole)
        return QVariant();
    // Has to run before the rows are fetched, so that this read already returns the new values.
    if (valuesStale_)
        rereadStoredValues();
    const std::vector<PairedOrvs::Armband>& rows = storedRows();
    const auto row = static_cast<std::size_t>(index.row());
    // The extra row sits right behind the stored ones: with two paired armbands it is row 2. Once
    // attaching has ended, the same row falls through to the range check below and gives an
    // invalid value.
    if (row == rows.size() && hub_.isAttaching())
        return newItemValue(role);
    if (row >= rows.size())
        return QVariant();
    return pairedValue(rows[row], role);
}

QHash<int, QByteArray> VavListModel::roleNames() const
{
    return {
        {NameRole, "name"},
        {AttachedRole, "attached"},
        {AttachingRole, "attaching"},
        {ConnectedRole, "connected"},
        {PreferredRole, "preferred"},
        {AddressRole, "address"},
        {FirmwareRole, "firmware"},
        {FirmwareDisplayStringRole, "firmwareDisplayString"},
        {ShowVavGesturesRole, "showVavGestures"},
        {HideOverlayWhenLockedRole, "hideOverlayWhenLocked"},
        {NewItemRole, "newItem"},
        {ClassifierTypeRole, "classifierType"},
        {HasCustomClassifierRole, "hasCustomClassifier"},
        {BatteryLevelRole, "batteryLevel"},
        {BatteryStatusStringRole, "batteryStatusString"},
    };
}

// Loads the rows on first use and keeps them until reset(), so that row numbers mean the same
// armband between two resets. A fresh load also settles valuesStale_. The returned reference ends
// with the next reset.
const std::vector<PairedOrvs::Armband>& VavListModel::storedRows() const
{
    if (!stored_) {
        stored_ = PairedOrvs::instance().armbands();
        valuesStale_ = false;
    }
    return *stored_;
}

// Copies new values into the cached rows in place, matched by MAC, without changing their number
// or order. The view has been told of no insertion or removal, so a different count here would
// break Qt's model contract. With no cache there is nothing to update, as storedRows() will load
// everything anew.
void VavListModel::rereadStoredValues() const
{
    valuesStale_ = false;
    if (!stored_)
        return;
    // Values only: an armband paired or forgotten meanwhile comes or goes
    // with the reset that follows (or the next one).
    std::unordered_map<std::uint64_t, PairedOrvs::Armband> fresh;
    for (PairedOrvs::Armband& armband : PairedOrvs::instance().armbands())
        fresh.emplace(armband.mac, std::move(armband));
    for (PairedOrvs::Armband& row : *stored_) {
        const auto found = fresh.find(row.mac);
        if (found != fresh.end())
            row = std::move(found->second);
    }
}

QVariant VavListModel::pairedValue(const PairedOrvs::Armband& stored, int role) const
{
    const std::uint64_t mac = stored.mac;
    // Null when the armband is not active now. The stored roles still answer then, while the live
    // ones fall back to false, 0 or a battery level of -1.
    QVav* vav = attachedVav(mac);
    switch (role) {
    case NameRole:
        return stored.name;
    case AttachedRole:
        return vav != nullptr;
    case AttachingRole:
        return hub_.isAttachingTo(mac);
    case ConnectedRole:
        return vav != nullptr && vav->isConnected();
    case PreferredRole:
        return orvs_.isPreferred(mac);
    case AddressRole:
        return QVariant::fromValue<quint64>(mac);
    case FirmwareRole:
    case FirmwareDisplayStringRole:
        return role == FirmwareRole ? formatFirmwareVersion(stored.firmwareVersion)
                                    : formatFirmwareVersionShort(stored.firmwareVersion);
    case ShowVavGesturesRole:
        return stored.showVavGestures;
    case HideOverlayWhenLockedRole:
        return stored.hideOverlayWhenLocked;
    case NewItemRole:
        return false;
    case ClassifierTypeRole:
        // Collapses the armband's type to two values: 0 stays 0, and a type of 3, say, is reported
        // as 1. An armband that is not active also gives 0.
        return vav != nullptr && vav->classifierType() != 0 ? 1u : 0u;
    case HasCustomClassifierRole:
        return vav != nullptr && vav->hasCustomClassifier();
    case BatteryLevelRole:
        return vav != nullptr ? vav->batteryLevel() : -1;
    case BatteryStatusStringRole:
        return batteryLevelWord(vav != nullptr ? vav->batteryLevel() : -1);
    default:
        return QVariant();
    }
}

// Answers the same roles as pairedValue(), with fixed values, since no armband stands behind this
// row yet. Its address is 0, which setAttached() refuses to attach.
QVariant VavListModel::newItemValue(int role)
{
    switch (role) {
    case NameRole:
        return QStringLiteral("New Vav");
    case AttachedRole:
    case AttachingRole:
    case ConnectedRole:
    case PreferredRole:
    case ShowVavGesturesRole:
    case HideOverlayWhenLockedRole:
    case HasCustomClassifierRole:
        return false;
    case AddressRole:
    case ClassifierTypeRole:
        return 0;
    case FirmwareRole:
    case FirmwareDisplayStringRole:
        return QString(QLatin1String(""));
    case NewItemRole:
        return true;
    case BatteryLevelRole:
        return -1;
    case BatteryStatusStringRole:
        return batteryLevelWord(-1);
    default:
        return QVariant();
    }
}

// The index is the distance from the first row, so a match in the third row announces 2. An
// unknown address emits nothing and leaves the view's selection as it was.
void VavListModel::selectMacAddress(quint64 macAddress)
{
    const std::vector<PairedOrvs::Armband>& rows = storedRows();
    const auto found = std::find_if(rows.begin(), rows.end(),
                                    [&](const PairedOrvs::Armband& row) { return row.mac == macAddress; });
    if (found != rows.end())
        Q_EMIT setSelectedIndex(static_cast<uint>(found - rows.begin()));
}

void VavListModel::onClassifierChanged()
{
    refreshAllRows();
}

void VavListModel::setName(quint64 address, QString name)
{
    // The store follows later, from the armband's own name change.
    if (QVav* vav = attachedVav(address))
        vav->setName(name);
}

// Switching off goes through the hub alone, and only for an active armband. Switching on also
// marks the armband as attached in the store; guarded() absorbs a failure of the hub call, so the
// mark is set in either case.
void VavListModel::setAttached(quint64 address, bool newState)
{
    if (!newState) {
        if (QVav* vav = attachedVav(address))
            guarded("unpair", [&] { hub_.unpair(*vav); });
        return;
    }
    if (address == 0)
        return;
    guarded("attach", [&] { hub_.attachByMacAddress(address); });
    PairedOrvs::instance().setAttached(address, true);
}

void VavListModel::setShowVavGestures(quint64 address, bool show)
{
    PairedOrvs::instance().setShowVavGestures(address, show);
}

void VavListModel::setHideOverlayWhenLocked(quint64 address, bool hide)
{
    PairedOrvs::instance().setHideOverlayWhenLocked(address, hide);
}

void VavListModel::setClassifier(quint64 address, uint type)
{
    QVav* vav = attachedVav(address);
    if (!vav)
        return;
    guarded("set classifier", [&] { vav->setClassifier(type); });
    // Runs after a failure too, so that the view returns to the type the armband really reports.
    refreshAllRows();
}

void VavListModel::toggleGestureDisplay()
{
    // The overlay is optional; without one the call does nothing.
    if (overlay_)
        overlay_->moveToNextScreen();
}

void VavListModel::stopAttaching(quint64 address)
{
    guarded("cancel attach", [&] { hub_.cancelAttachByMacAddress(address); });
    PairedOrvs::instance().setAttached(address, false);
}

void VavListModel::vibrate(quint64 address)
{
    if (QVav* vav = attachedVav(address))
        guarded("vibrate", [&] { vav->vibrate(2); });
}

void VavListModel::unpair(quint64 address)
{
    PairedOrvs::instance().removeArmband(address);
    // Removing the row may have run QML that detached the armband already:
    // look it up again.
    if (QVav* vav = attachedVav(address))
        guarded("unpair", [&] { hub_.unpair(*vav); });
}

void VavListModel::pairWithNewVav()
{
    guarded("pair with a new armband", [&] { hub_.attachToAny(); });
}

void VavListModel::cancelPairingWithNewVav()
{
    guarded("stop pairing", [&] { hub_.stopAttaching(); });
}

// True means only that the command was issued without an exception. An inactive armband and a
// failed call both give false.
bool VavListModel::deepSleep(quint64 address)
{
    QVav* vav = attachedVav(address);
    if (!vav)
        return false;
    return guarded("deep sleep", [&] { vav->deepSleep(); });
}

QVav* VavListModel::attachedVav(std::uint64_t mac) const
{
    return orvs_.vavForMacAddress(mac);
}

void VavListModel::onStoredPropertyChanged()
{
    // Read again when a view asks: a closed window asks nothing.
    valuesStale_ = true;
    refreshAllRows();
}

void VavListModel::refreshAllRows()
{
    const int rows = rowCount();
    if (rows == 0)
        return;
    // No roles are named, which tells views that all of them may have changed. With three rows the
    // range is 0 to 2; the check above keeps an empty list from asking for row -1.
    Q_EMIT dataChanged(index(0), index(rows - 1));
}

// The cache is dropped between the two calls because views ask for the row count again as soon as
// endResetModel() signals. They then trigger a new load through storedRows().
void VavListModel::reset()
{
    beginResetModel();
    stored_.reset();
    endResetModel();
}

// Keeps exceptions from the hub and the armband out of Qt's signal and QML calls, which do not
// support them passing through. Only types derived from std::exception are caught; the result
// tells a caller such as deepSleep() whether the action ran to its end.
bool VavListModel::guarded(const char* what, const std::function<void()>& action)
{
    try {
        action();
        return true;
    } catch (const std::exception& e) {
        qCDebug(vezShell) << "Armband list:" << what << "failed:" << e.what();
    }
    return false;
}
