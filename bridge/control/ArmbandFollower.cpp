/*
 * Ties a set of signal connections to the armband being followed, dropping the old set before the
 * new armband is stored and connected.
 */
#include "bridge/control/ArmbandFollower.h"

#include "bridge/hub/QVav.h"

ArmbandFollower::ArmbandFollower(QObject* parent)
    : QObject(parent)
{
}

ArmbandFollower::~ArmbandFollower()
{
    disconnectAll();
}

// Out of line: users of this header need not see QVav's definition.
QVav* ArmbandFollower::vav() const
{
    return vav_.data();
}

void ArmbandFollower::setVav(QVav* vav)
{
    disconnectAll();
    // Stored before connecting, so an override of connectVavSignals() can already use vav(). Null
    // leaves the follower with no connections.
    vav_ = vav;
    if (vav_)
        connectVavSignals();
}

void ArmbandFollower::connectVavSignals() {}

void ArmbandFollower::storeConnection(const QMetaObject::Connection& connection)
{
    connections_.push_back(connection);
}

void ArmbandFollower::disconnectAll()
{
    for (const auto& connection : connections_)
        QObject::disconnect(connection);
    connections_.clear();
}
