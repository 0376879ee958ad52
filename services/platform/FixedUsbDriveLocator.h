#pragma once

#include "services/IUsbDriveLocator.h"

#include <QFile>
#include <QString>

#include <map>
#include <utility>

#include <sys/stat.h>

// A drive locator that answers with the folders it was given, for tests of
// what stands on it: a folder stands in for the mount point of a USB disk,
// and the file system it is on when it is plugged in for the disk's.
class FixedUsbDriveLocator : public IUsbDriveLocator {
public:
    QString findUsbDiskDrive(uint vendorId, uint productId) const override
    {
        return findUsbDisk(vendorId, productId).mountPoint;
    }

    UsbDrive findUsbDisk(uint vendorId, uint productId) const override
    {
        const auto found = drives.find({vendorId, productId});
        return found == drives.end() ? UsbDrive() : found->second;
    }

    // Plugs a drive in (a folder) or pulls it out ("").
    void setDrive(uint vendorId, uint productId, const QString& folder)
    {
        UsbDrive drive;
        drive.mountPoint = folder;
        struct stat info {};
        if (!folder.isEmpty() && ::stat(QFile::encodeName(folder).constData(), &info) == 0)
            drive.device = quint64(info.st_dev);
        drives[{vendorId, productId}] = drive;
    }

    std::map<std::pair<uint, uint>, UsbDrive> drives;
};
