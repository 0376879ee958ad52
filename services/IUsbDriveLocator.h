#pragma once

#include <QString>

#include <vector>

struct UsbIdentity {
    uint vendorId;
    uint productId;
};

// Where a USB disk is mounted, and which file system is mounted there.
struct UsbDrive {
    // "" when there is none, or it is not mounted.
    QString mountPoint;
    // The device number of the disk's file system as the mount table names
    // it (what stat() gives as st_dev for the mount point); 0 with no drive.
    // Another file system mounted over the folder later shows another one.
    quint64 device = 0;
};

// Finds where a USB mass-storage device is mounted. The Linux layer walks
// sysfs and reads the mount table; tests give a double.
class IUsbDriveLocator {
public:
    virtual ~IUsbDriveLocator() = default;

    // The mount point of the USB disk with this identity (the disk itself or
    // one of its partitions), or "" when there is none or it is not mounted.
    virtual QString findUsbDiskDrive(uint vendorId, uint productId) const = 0;

    // The same with the mounted file system's device number.
    virtual UsbDrive findUsbDisk(uint vendorId, uint productId) const = 0;

    // findUsbDiskDrive for each identity, in order, as of one moment.
    virtual std::vector<QString> findUsbDiskDrives(const std::vector<UsbIdentity>& identities) const
    {
        std::vector<QString> found;
        for (const UsbIdentity& identity : identities)
            found.push_back(findUsbDiskDrive(identity.vendorId, identity.productId));
        return found;
    }
};
