/*
 * Posts the install question to the manager's event loop, so offerInstall returns before it is
 * asked. An offer is dropped if the manager is unset or destroyed before its turn.
 */
#include "apps/mapper/ManagerInstallOffer.h"

#include "bridge/agents/ControlAgentManager.h"

#include <QMetaObject>

ManagerInstallOffer::ManagerInstallOffer(ControlAgentManager* manager)
    : manager_(manager)
{
}

void ManagerInstallOffer::offerInstall(const QString& path)
{
    if (!manager_)
        return;
    QPointer<ControlAgentManager> manager = manager_;
    QMetaObject::invokeMethod(
        manager_.data(),
        [manager, path] {
            if (manager)
                manager->promptInstallConnector(path);
        },
        Qt::QueuedConnection);
}
