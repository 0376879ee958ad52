/*
 * Follows one QVav at a time: setVav() undoes the connections made for the previous armband, then
 * calls connectVavSignals() for the new one. disconnectAll() can undo only what was handed to
 * storeConnection().
 */
#include "bridge/control/VezUrezoraor.h"

#include "bridge/hub/QVav.h"

VezUrezoraor::VezUrezoraor(QObject* parent)
    : QObject(parent)
{
}

VezUrezoraor::~VezUrezoraor()
{
    disconnectAll();
}

// Out of line: users of this header need not see QVav's definition.
QVav* VezUrezoraor::vav() const
{
    return vav_.data();
}

void VezUrezoraor::setVav(QVav* vav)
{
    disconnectAll();
    // Set before connectVavSignals() runs, so that vav() already returns the new armband there.
    // Null just leaves everything disconnected.
    vav_ = vav;
    if (vav_)
        connectVavSignals();
}

void VezUrezoraor::connectVavSignals() {}

void VezUrezoraor::storeConnection(const QMetaObject::Connection& connection)
{
    connections_.push_back(connection);
}

void VezUrezoraor::disconnectAll()
{
    for (const auto& connection : connections_)
        QObject::disconnect(connection);
    connections_.clear();
}
