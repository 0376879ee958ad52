#pragma once

#include "services/IUsbDriveLocator.h"

#include <QString>

#include <map>
#include <utility>

// A drive locator that answers with the folders it was given, for tests of
// what stands on it: a folder stands in for the mount point of a USB disk.
class FixedUsbDriveLocator : public IUsbDriveLocator {
public:
    QString findUsbDiskDrive(uint vendorId, uint productId) const override
    {
        const auto found = drives.find({vendorId, productId});
        return found == drives.end() ? QString() : found->second;
    }

    // Plugs a drive in (a folder) or pulls it out ("").
    void setDrive(uint vendorId, uint productId, const QString& folder) { drives[{vendorId, productId}] = folder; }

    std::map<std::pair<uint, uint>, QString> drives;
};
