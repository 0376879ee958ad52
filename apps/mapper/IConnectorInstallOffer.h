#pragma once

#include <QString>

// Offers the user to install a connector file the keyboard mapper has just
// written and closed. The offer itself comes later, on the main thread, after
// the export has returned.
class IConnectorInstallOffer {
public:
    virtual ~IConnectorInstallOffer() = default;
    virtual void offerInstall(const QString& path) = 0;
};
