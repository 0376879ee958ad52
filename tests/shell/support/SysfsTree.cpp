/*
 * Lays out an imitation sysfs tree and a mount table in a temporary folder, for code that looks
 * for disks through them. Adding a disk writes its attribute files under devices and then links to
 * its folder from class/block. Nothing here asserts: the steps return false on failure, and the
 * caller has to check.
 */
#include "tests/shell/support/SysfsTree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace vavtest {

SysfsTree::SysfsTree()
    : valid_(dir_.isValid() && QDir(dir_.path()).mkpath(QStringLiteral("sys/class/block")))
{
}

QString SysfsTree::root() const
{
    return dir_.path() + QStringLiteral("/sys");
}

QString SysfsTree::mountInfo() const
{
    return dir_.path() + QStringLiteral("/mountinfo");
}

// Disks in one tree need different ports, or the later one overwrites the identity of the earlier.
// Port 3 puts the disk under 1-1.3, host3 and target3:0:0.
bool SysfsTree::addUsbDisk(const Disk& disk, int port)
{
    const QString hub = QStringLiteral("devices/pci0000:00/0000:00:14.0/usb1/1-1");
    const QString usb = hub + QStringLiteral("/1-1.%1").arg(port);
    const QString block = usb + QStringLiteral("/1-1.%1:1.0/host%1/target%1:0:0/%1:0:0:0/block/").arg(port) + disk.name;
    // The chain stops at the first failure and leaves what was already written. The link comes
    // last, so it is made only once the files it leads to exist.
    bool ok = write(hub + QStringLiteral("/idVendor"), "1d6b\n") && write(hub + QStringLiteral("/idProduct"), "0002\n") &&
              write(usb + QStringLiteral("/idVendor"), disk.vendor.toLatin1() + '\n') &&
              write(usb + QStringLiteral("/idProduct"), disk.product.toLatin1() + '\n') &&
              write(block + QStringLiteral("/dev"), disk.device.toLatin1() + '\n') && link(disk.name, block);
    for (const auto& partition : disk.partitions) {
        const QString folder = block + QLatin1Char('/') + partition.first;
        // After a failure, ok keeps the remaining partitions from being written.
        ok = ok && write(folder + QStringLiteral("/dev"), partition.second.toLatin1() + '\n') &&
             write(folder + QStringLiteral("/partition"), "1\n") && link(partition.first, folder);
    }
    return ok;
}

bool SysfsTree::addInternalDisk(const QString& name, const QString& device)
{
    // No idVendor or idProduct is written along this path, so a search upwards finds no USB
    // identity.
    const QString block = QStringLiteral("devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/") + name;
    return write(block + QStringLiteral("/dev"), device.toLatin1() + '\n') && link(name, block);
}

bool SysfsTree::setMountInfo(const QByteArray& text) const
{
    QFile file(mountInfo());
    // A short write counts as failure too; an empty text is a valid, empty table.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

bool SysfsTree::write(const QString& relative, const QByteArray& text) const
{
    const QString path = root() + QLatin1Char('/') + relative;
    // If this fails, opening the file below fails as well and reports it.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

bool SysfsTree::link(const QString& name, const QString& target) const
{
    // The link lies two folders below the root, hence the two steps up. An existing name is not
    // replaced: adding the same disk twice returns false.
    return QFile::link(QStringLiteral("../../") + target, root() + QStringLiteral("/class/block/") + name);
}

} // namespace vavtest
