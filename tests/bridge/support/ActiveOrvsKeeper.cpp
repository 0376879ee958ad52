/*
 * Turns the signals of a hub into edits of one ActiveOrvs register, held by reference, so the
 * register must outlive the keeper. Nothing is tracked until connectTo() is called. From then on
 * membership follows attach and detach, while the preference follows connect and disconnect.
 */
#include "tests/bridge/support/ActiveOrvsKeeper.h"

#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"

namespace bridgetest {

ActiveOrvsKeeper::ActiveOrvsKeeper(ActiveOrvs& orvs, QObject* parent)
    : QObject(parent)
    , orvs_(orvs)
{
}

ActiveOrvsKeeper::ActiveOrvsKeeper(QObject* parent)
    : ActiveOrvsKeeper(ActiveOrvs::instance(), parent)
{
}

void ActiveOrvsKeeper::connectTo(QHub& hub)
{
    connect(&hub, &QHub::attached, this, &ActiveOrvsKeeper::onAttached);
    connect(&hub, &QHub::detached, this, &ActiveOrvsKeeper::onDetached);
    connect(&hub, &QHub::connected, this, &ActiveOrvsKeeper::onConnected);
    connect(&hub, &QHub::disconnected, this, &ActiveOrvsKeeper::onDisconnected);
    connect(&hub, &QHub::willReset, this, &ActiveOrvsKeeper::onWillReset);
}

void ActiveOrvsKeeper::onAttached(QVav& vav)
{
    orvs_.add(&vav);
}

void ActiveOrvsKeeper::onDetached(QVav& vav)
{
    orvs_.remove(vav.macAddress());
}

void ActiveOrvsKeeper::onConnected(QVav& vav)
{
    // An existing choice stands: if A is preferred when B connects, B gets RSSI polling but not
    // the preference.
    if (!orvs_.preferredVav())
        orvs_.setPreferredMacAddress(vav.macAddress());
    vav.setRssiPolling(true);
}

void ActiveOrvsKeeper::onDisconnected(QVav& vav)
{
    if (orvs_.isPreferred(vav.macAddress()))
        orvs_.setPreferredMacAddress(0);
}

void ActiveOrvsKeeper::onWillReset()
{
    // Empties the whole register at once instead of waiting for a detach per armband.
    orvs_.clear();
}

} // namespace bridgetest
