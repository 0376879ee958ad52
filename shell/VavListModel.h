#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>

class ActiveOrvs;
class GestureOverlay;
class QHub;
class QVav;

// The armband manager's list: one row per paired armband in pairing order,
// and while the hub pairs with any armband one more row for the armband still
// to come ("New Vav"). It joins the paired-armband store (names, firmware,
// overlay flags), the register of active armbands (what is attached now) and
// the hub (pairing). Nothing is cached: every rowCount() and data() call reads
// the sources again, so the model never disagrees with the store.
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
    // Views read every row again (a model reset).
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
    QVariant pairedValue(std::uint64_t mac, int role) const;
    static QVariant newItemValue(int role);
    void refreshAllRows();
    // Runs `action`; an exception becomes a debug line naming `what`. False
    // when it threw.
    bool guarded(const char* what, const std::function<void()>& action);

    QHub& hub_;
    GestureOverlay* overlay_;
    ActiveOrvs& orvs_;
};
