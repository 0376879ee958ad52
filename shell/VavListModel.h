#pragma once

#include "services/PairedOrvs.h"

#include <QAbstractListModel>
#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class ActiveOrvs;
class GestureOverlay;
class QHub;
class QVav;

// The armband manager's list: one row per paired armband in pairing order,
// and while the hub pairs with any armband one more row for the armband still
// to come ("New Vav"). It joins the paired-armband store (names, firmware,
// overlay flags), the register of active armbands (what is attached now) and
// the hub (pairing). What the store holds is read in one pass when first
// needed and kept: reading it costs as much as there are armbands, and views
// ask for every role of every row they show. It is read again after the
// store's change signals (a paired count that changes resets the model; a
// changed value is read at the next data()) and after every reset(), as when
// the window opens. What the hub and the register say is asked at each
// data() call.
//
// The invokable actions take the MAC as quint64, a type QML carries whole:
// the addresses of real armbands do not fit in 32 bits. A failure of the hub or
// the armband during an action becomes a debug line, never an exception into
// the QML engine.
//
// Main thread only.
class VavListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        AttachingRole,
        AttachedRole,
        ConnectedRole,
        PreferredRole,
        AddressRole,
        FirmwareRole,
        FirmwareDisplayStringRole,
        ShowVavGesturesRole,
        HideOverlayWhenLockedRole,
        NewItemRole,
        ClassifierTypeRole,
        HasCustomClassifierRole,
        BatteryLevelRole,
        BatteryStatusStringRole,
    };

    // Neither is owned; `overlay` may be null (toggleGestureDisplay then does
    // nothing).
    VavListModel(QHub& hub, GestureOverlay* overlay, ActiveOrvs& orvs, QObject* parent = nullptr);
    // Over the process-wide register of active armbands.
    VavListModel(QHub& hub, GestureOverlay* overlay, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Asks the view to select the armband's row; nothing for an armband that
    // is not paired.
    void selectMacAddress(quint64 macAddress);
    // Views read every row again (a model reset), and the model reads the
    // store again.
    void reset();

Q_SIGNALS:
    void setSelectedIndex(uint index);

public Q_SLOTS:
    void onClassifierChanged();

public:
    Q_INVOKABLE void setName(quint64 address, QString name);
    Q_INVOKABLE void setAttached(quint64 address, bool newState);
    Q_INVOKABLE void setShowVavGestures(quint64 address, bool show);
    Q_INVOKABLE void setHideOverlayWhenLocked(quint64 address, bool hide);
    Q_INVOKABLE void setClassifier(quint64 address, uint type);
    Q_INVOKABLE void toggleGestureDisplay();
    Q_INVOKABLE void stopAttaching(quint64 address);
    Q_INVOKABLE void vibrate(quint64 address);
    Q_INVOKABLE void unpair(quint64 address);
    Q_INVOKABLE void pairWithNewVav();
    Q_INVOKABLE void cancelPairingWithNewVav();
    // False when the armband is not attached or refused.
    Q_INVOKABLE bool deepSleep(quint64 address);

private:
    // The armband's live object when it is attached now, else null.
    QVav* attachedVav(std::uint64_t mac) const;
    // The stored armbands, read when first needed.
    const std::vector<PairedOrvs::Armband>& storedRows() const;
    // Reads the stored values of the listed armbands again; the rows
    // themselves change only with a reset.
    void rereadStoredValues() const;
    QVariant pairedValue(const PairedOrvs::Armband& stored, int role) const;
    static QVariant newItemValue(int role);
    // Refreshes every row; their stored values are read again at the next
    // data().
    void onStoredPropertyChanged();
    void refreshAllRows();
    // Runs `action`; an exception becomes a debug line naming `what`. False
    // when it threw.
    bool guarded(const char* what, const std::function<void()>& action);

    QHub& hub_;
    GestureOverlay* overlay_;
    ActiveOrvs& orvs_;
    // Empty until first needed, and after a reset.
    mutable std::optional<std::vector<PairedOrvs::Armband>> stored_;
    // A stored value changed since stored_ was read.
    mutable bool valuesStale_ = false;
};
