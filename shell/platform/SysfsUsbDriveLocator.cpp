#include "shell/platform/SysfsUsbDriveLocator.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <utility>

namespace {

// The first line of a small sysfs attribute, without its line break; "" when
// it cannot be read.
QByteArray readAttribute(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    char buffer[64];
    ssize_t n;
    do
        n = ::read(fd, buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0)
        return {};
    QByteArray text(buffer, static_cast<int>(n));
    const int end = text.indexOf('\n');
    return (end < 0 ? text : text.left(end)).trimmed();
}

QByteArray hex4(uint value)
{
    return QByteArray::number(value, 16).rightJustified(4, '0');
}

// Walks up from a block device's sysfs folder to the first folder that names
// a USB identity and says whether it is the one asked for. A device behind a
// hub stops at its own USB device, never at the hub's.
bool belongsToUsbDevice(QString folder, const QString& root, const QByteArray& vendor, const QByteArray& product)
{
    while (folder.startsWith(root) && folder.size() > root.size()) {
        const QByteArray foundVendor = readAttribute(folder + QStringLiteral("/idVendor"));
        if (!foundVendor.isEmpty())
            return foundVendor.toLower() == vendor &&
                   readAttribute(folder + QStringLiteral("/idProduct")).toLower() == product;
        folder = folder.left(folder.lastIndexOf(QLatin1Char('/')));
    }
    return false;
}

QByteArray decodeOctalEscapes(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        const auto isOctal = [&](int at) { return at < field.size() && field[at] >= '0' && field[at] <= '7'; };
        if (field[i] == '\\' && isOctal(i + 1) && isOctal(i + 2) && isOctal(i + 3)) {
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            if (value <= 0xFF) {
                out.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return out;
}

} // namespace

QString mountPointOfDevice(const QByteArray& mountInfo, const QByteArray& device)
{
    int start = 0;
    while (start < mountInfo.size()) {
        int end = mountInfo.indexOf('\n', start);
        if (end < 0)
            end = mountInfo.size();
        const QList<QByteArray> fields = mountInfo.mid(start, end - start).split(' ');
        start = end + 1;
        // id, parent, major:minor, root, mount point, options, optional
        // fields ..., "-", type, source, super options.
        const int separator = fields.indexOf(QByteArray("-"), 6);
        if (fields.size() < 7 || separator < 0)
            continue;
        // A bind mount of a folder inside the disk is not the disk's root.
        if (fields[2] != device || fields[3] != "/" || fields[4].isEmpty())
            continue;
        return QFile::decodeName(decodeOctalEscapes(fields[4]));
    }
    return {};
}

SysfsUsbDriveLocator::SysfsUsbDriveLocator(QString sysfsRoot, QString mountInfoPath)
    : sysfsRoot_(std::move(sysfsRoot))
    , mountInfoPath_(std::move(mountInfoPath))
{
}

QString SysfsUsbDriveLocator::findUsbDiskDrive(uint vendorId, uint productId) const
{
    const QString root = QDir(sysfsRoot_).canonicalPath();
    if (root.isEmpty())
        return {};
    const QByteArray vendor = hex4(vendorId);
    const QByteArray product = hex4(productId);

    // Disk name -> the "major:minor" of the disk first, then of its partitions
    // in name order.
    std::map<QString, QList<QByteArray>> disks;
    const QDir classBlock(root + QStringLiteral("/class/block"));
    const QStringList entries = classBlock.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& entry : entries) {
        const QString folder = QFileInfo(classBlock.filePath(entry)).canonicalFilePath();
        if (folder.isEmpty() || !belongsToUsbDevice(folder, root, vendor, product))
            continue;
        const QByteArray device = readAttribute(folder + QStringLiteral("/dev"));
        if (device.isEmpty())
            continue;
        const bool isPartition = QFileInfo::exists(folder + QStringLiteral("/partition"));
        const QString disk = isPartition ? QFileInfo(QFileInfo(folder).path()).fileName() : entry;
        if (isPartition)
            disks[disk].append(device);
        else
            disks[disk].prepend(device);
    }
    if (disks.empty())
        return {};

    QFile file(mountInfoPath_);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray mountInfo = file.readAll();
    for (const auto& disk : disks)
        for (const QByteArray& device : disk.second) {
            const QString mountPoint = mountPointOfDevice(mountInfo, device);
            if (!mountPoint.isEmpty())
                return mountPoint;
        }
    return {};
}
