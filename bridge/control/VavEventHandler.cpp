/*
 * Translates hub events into updates of the armband register: attaching and detaching change its
 * entries, while connecting and disconnecting can move the preference. A hub reset empties it.
 */
#include "bridge/control/VavEventHandler.h"

#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"

VavEventHandler::VavEventHandler(ActiveOrvs& orvs, QObject* parent)
    : QObject(parent)
    , orvs_(orvs)
{
}

VavEventHandler::VavEventHandler(QObject* parent)
    : VavEventHandler(ActiveOrvs::instance(), parent)
{
}

void VavEventHandler::connectTo(QHub& hub)
{
    connect(&hub, &QHub::attached, this, &VavEventHandler::onAttached);
    connect(&hub, &QHub::detached, this, &VavEventHandler::onDetached);
    connect(&hub, &QHub::connected, this, &VavEventHandler::onConnected);
    connect(&hub, &QHub::disconnected, this, &VavEventHandler::onDisconnected);
    connect(&hub, &QHub::willReset, this, &VavEventHandler::onWillReset);
}

void VavEventHandler::onAttached(QVav& vav)
{
    orvs_.add(&vav);
}

void VavEventHandler::onDetached(QVav& vav)
{
    orvs_.remove(vav.macAddress());
}

void VavEventHandler::onConnected(QVav& vav)
{
    // Also true when the preferred entry's QVav has died. A preferred armband that is attached but
    // not connected keeps its place.
    if (!orvs_.preferredVav())
        orvs_.setPreferredMacAddress(vav.macAddress());
    vav.setRssiPolling(true);
}

void VavEventHandler::onDisconnected(QVav& vav)
{
    // Losing another armband leaves the preference alone. Here 0 asks for any connected one; if
    // there is none, the next to connect takes over.
    if (orvs_.isPreferred(vav.macAddress()))
        orvs_.setPreferredMacAddress(0);
}

void VavEventHandler::onWillReset()
{
    orvs_.clear();
}
