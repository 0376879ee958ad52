#pragma once

#include "apps/mapper/IConnectorInstallOffer.h"

#include <QPointer>

class ControlAgentManager;

// Hands the file to the control-agent manager's install question through the
// event loop. The desktop has no handler for connector files that would lead
// back here, so the application asks on its own.
class ManagerInstallOffer : public IConnectorInstallOffer {
public:
    explicit ManagerInstallOffer(ControlAgentManager* manager = nullptr);
    // For an owner that builds the mapper before the manager: offers made
    // before the manager is set are dropped.
    void setManager(ControlAgentManager* manager) { manager_ = manager; }
    void offerInstall(const QString& path) override;

private:
    QPointer<ControlAgentManager> manager_;
};
