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

void VezUrezoraor::setVav(QVav* vav)
{
    disconnectAll();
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
