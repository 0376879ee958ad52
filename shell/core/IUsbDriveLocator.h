#pragma once

#include <QString>

// Finds where a USB mass-storage device is mounted. The Linux layer walks
// sysfs and reads the mount table; tests give a double.
class IUsbDriveLocator {
public:
    virtual ~IUsbDriveLocator() = default;

    // The mount point of the USB disk with this identity (the disk itself or
    // one of its partitions), or "" when there is none or it is not mounted.
    virtual QString findUsbDiskDrive(uint vendorId, uint productId) const = 0;
};
