#pragma once

#include "services/IUsbDriveLocator.h"

#include <QString>

// Finds a USB disk through sysfs and the process's mount table. Every entry
// of <sysfs>/class/block is resolved and walked up to the USB device that
// carries idVendor and idProduct; the disk or one of its partitions (a
// superfloppy has none) is then looked up by major:minor in the mount table.
// A disk that is not mounted is no drive; of two disks with one identity the
// first by block-device name wins. The drive's device number is the
// major:minor its mount-table line names. Every call reads afresh; nothing
// is cached. Any thread.
class SysfsUsbDriveLocator : public IUsbDriveLocator {
public:
    explicit SysfsUsbDriveLocator(QString sysfsRoot = QStringLiteral("/sys"),
                                  QString mountInfoPath = QStringLiteral("/proc/self/mountinfo"));

    QString findUsbDiskDrive(uint vendorId, uint productId) const override;
    UsbDrive findUsbDisk(uint vendorId, uint productId) const override;
    // One walk for all of them.
    std::vector<QString> findUsbDiskDrives(const std::vector<UsbIdentity>& identities) const override;
    std::vector<UsbDrive> findUsbDisks(const std::vector<UsbIdentity>& identities) const;

private:
    const QString sysfsRoot_;
    const QString mountInfoPath_;
};

// The mount point of the first line of a mountinfo text whose device
// (field 3, "major:minor") is `device`, with octal escapes such as "\040"
// decoded; "" when no well-formed line names it.
QString mountPointOfDevice(const QByteArray& mountInfo, const QByteArray& device);
