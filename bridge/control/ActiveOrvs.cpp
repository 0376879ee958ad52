/*
 * Keeps a map from MAC address to a guarded QVav pointer, plus the preferred MAC, with 0 standing
 * for none. Adding, removing and clearing all pass through setPreferredMacAddress when the
 * preference has to move, so listeners may get changed twice for one call.
 */
#include "bridge/control/ActiveOrvs.h"

#include "bridge/hub/QVav.h"

ActiveOrvs& ActiveOrvs::instance()
{
    static ActiveOrvs orvs;
    return orvs;
}

ActiveOrvs::ActiveOrvs(QObject* parent)
    : QObject(parent)
{
}

void ActiveOrvs::add(QVav* vav)
{
    if (!vav)
        return;
    const std::uint64_t mac = vav->macAddress();
    auto found = orvs_.find(mac);
    if (found == orvs_.end())
        orvs_.insert(mac, QPointer<QVav>(vav));
    else if (found.value().isNull() || found.value()->isDetached())
        found.value() = vav; // the old QVav went (or is going) with its hub
    if (preferredMac_ == 0)
        setPreferredMacAddress(mac);
    Q_EMIT changed();
}

void ActiveOrvs::remove(std::uint64_t mac)
{
    // The entry goes before the new choice, or the removed armband could be picked again.
    orvs_.remove(mac);
    if (mac == preferredMac_)
        setPreferredMacAddress(0);
    Q_EMIT changed();
}

void ActiveOrvs::clear()
{
    orvs_.clear();
    setPreferredMacAddress(0);
    Q_EMIT changed();
}

void ActiveOrvs::setPreferredMacAddress(std::uint64_t mac)
{
    preferredMac_ = mac;
    if (mac == 0) {
        // QHash has no defined order, so which of several connected armbands wins is not
        // predictable. With none connected the preference stays 0.
        for (auto it = orvs_.cbegin(); it != orvs_.cend(); ++it) {
            if (it.value() && it.value()->isConnected()) {
                preferredMac_ = it.key();
                break;
            }
        }
    }
    Q_EMIT preferredVavChanged(preferredVav());
    Q_EMIT changed();
}

QVav* ActiveOrvs::preferredVav() const
{
    return vavForMacAddress(preferredMac_);
}

QVav* ActiveOrvs::vavForMacAddress(std::uint64_t mac) const
{
    // An unknown MAC yields a default QPointer, hence null.
    return orvs_.value(mac).data();
}

QList<QPointer<QVav>> ActiveOrvs::orvs() const
{
    return orvs_.values();
}
