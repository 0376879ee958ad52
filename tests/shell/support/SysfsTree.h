#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <utility>
#include <vector>

namespace vavtest {

// A sysfs tree laid out as the kernel lays it out, with a mount table beside
// it: each block device deep under its bus device, and <root>/class/block
// entries that are relative links into <root>/devices. The writers return
// false when the file system refuses.
class SysfsTree {
public:
    struct Disk {
        QString name;    // "sdb"
        QString vendor;  // as the kernel writes idVendor: lower-case hex
        QString product;
        QString device;  // "8:16"
        std::vector<std::pair<QString, QString>> partitions; // {"sdb1", "8:17"}
    };

    SysfsTree();

    bool isValid() const { return valid_; }
    QString root() const;
    QString mountInfo() const;

    // A USB disk on port `port` of a hub that has an identity of its own.
    bool addUsbDisk(const Disk& disk, int port);
    // A disk on the PCI bus: no USB identity anywhere above it.
    bool addInternalDisk(const QString& name, const QString& device);
    bool setMountInfo(const QByteArray& text) const;

private:
    bool write(const QString& relative, const QByteArray& text) const;
    bool link(const QString& name, const QString& target) const;

    QTemporaryDir dir_;
    bool valid_;
};

} // namespace vavtest
