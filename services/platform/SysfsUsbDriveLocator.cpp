#include "services/platform/SysfsUsbDriveLocator.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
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

// The names in a folder, sorted; read without a stat per entry.
QStringList folderEntries(const QString& path)
{
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(path).constData());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(QFile::decodeName(entry->d_name));
    }
    ::closedir(dir);
    names.sort();
    return names;
}

// Where a /class/block entry leads: the kernel's links are relative and lead
// through real folders only, so one readlink and a lexical clean-up resolve
// them (realpath would read every component again).
QString resolveEntry(const QString& classBlock, const QString& entry)
{
    const QString path = classBlock + QLatin1Char('/') + entry;
    char target[4096];
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
    if (n <= 0 || n >= ssize_t(sizeof target))
        return path;
    const QString text = QFile::decodeName(QByteArray(target, int(n)));
    return QDir::cleanPath(text.startsWith(QLatin1Char('/')) ? text : classBlock + QLatin1Char('/') + text);
}

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// Whether a block device's sysfs folder sits under a USB root hub ("usbN").
bool isUnderUsbBus(const QString& folder)
{
    for (int at = folder.indexOf(QLatin1String("/usb")); at >= 0; at = folder.indexOf(QLatin1String("/usb"), at + 1))
        if (at + 4 < folder.size() && isDigit(folder.at(at + 4)))
            return true;
    return false;
}

// The length of `folder` up to the deepest component named as the kernel
// names USB devices, "<bus>-<port>[.<port>...]" (interfaces add ":<c>.<i>");
// 0 when there is none.
int usbDeviceEnd(const QString& folder)
{
    int end = folder.size();
    while (end > 0) {
        const int start = folder.lastIndexOf(QLatin1Char('/'), end - 1) + 1;
        bool digits = false, dash = false, valid = start < end && isDigit(folder.at(start));
        for (int i = start; valid && i < end; ++i) {
            const QChar c = folder.at(i);
            if (c == QLatin1Char('-') && !dash && digits)
                dash = true;
            else if (isDigit(c))
                digits = true;
            else if (!(c == QLatin1Char('.') && dash))
                valid = false;
        }
        if (valid && dash && isDigit(folder.at(end - 1)))
            return end;
        end = start - 1;
    }
    return 0;
}

// Walks up from a block device's sysfs folder to the first folder that names
// a USB identity and returns the index of the wanted identity it matches, or
// -1. A device behind a hub stops at its own USB device, never at the hub's.
// The kernel's names point at the USB device at once; the walk is what finds
// it otherwise. idProduct is read only when idVendor is wanted.
int wantedIdentityOf(QString folder, const QString& root, const std::vector<std::pair<QByteArray, QByteArray>>& wanted)
{
    if (!isUnderUsbBus(folder))
        return -1;
    if (const int end = usbDeviceEnd(folder))
        folder.truncate(end);
    while (folder.startsWith(root) && folder.size() > root.size()) {
        const QByteArray vendor = readAttribute(folder + QStringLiteral("/idVendor")).toLower();
        if (!vendor.isEmpty()) {
            QByteArray product;
            for (std::size_t i = 0; i < wanted.size(); ++i) {
                if (wanted[i].first != vendor)
                    continue;
                if (product.isEmpty())
                    product = readAttribute(folder + QStringLiteral("/idProduct")).toLower();
                if (wanted[i].second == product)
                    return int(i);
            }
            return -1;
        }
        folder = folder.left(folder.lastIndexOf(QLatin1Char('/')));
    }
    return -1;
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

// "major:minor" as a device number; 0 when malformed.
quint64 deviceNumber(const QByteArray& text)
{
    const int colon = text.indexOf(':');
    bool majorOk = false, minorOk = false;
    const uint major = text.left(colon).toUInt(&majorOk);
    const uint minor = text.mid(colon + 1).toUInt(&minorOk);
    if (colon < 0 || !majorOk || !minorOk)
        return 0;
    return quint64(makedev(major, minor));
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
    return findUsbDisk(vendorId, productId).mountPoint;
}

UsbDrive SysfsUsbDriveLocator::findUsbDisk(uint vendorId, uint productId) const
{
    return findUsbDisks({{vendorId, productId}}).front();
}

std::vector<QString> SysfsUsbDriveLocator::findUsbDiskDrives(const std::vector<UsbIdentity>& identities) const
{
    std::vector<QString> paths;
    for (const UsbDrive& drive : findUsbDisks(identities))
        paths.push_back(drive.mountPoint);
    return paths;
}

std::vector<UsbDrive> SysfsUsbDriveLocator::findUsbDisks(const std::vector<UsbIdentity>& identities) const
{
    std::vector<UsbDrive> found(identities.size());
    const QString root = QDir(sysfsRoot_).canonicalPath();
    if (root.isEmpty())
        return found;
    std::vector<std::pair<QByteArray, QByteArray>> wanted;
    for (const UsbIdentity& identity : identities)
        wanted.emplace_back(hex4(identity.vendorId), hex4(identity.productId));

    // Per identity: disk name -> the "major:minor" of the disk first, then of
    // its partitions in name order.
    std::vector<std::map<QString, QList<QByteArray>>> disks(identities.size());
    const QString classBlock = root + QStringLiteral("/class/block");
    for (const QString& entry : folderEntries(classBlock)) {
        const QString folder = resolveEntry(classBlock, entry);
        const int identity = wantedIdentityOf(folder, root, wanted);
        if (identity < 0)
            continue;
        const QByteArray device = readAttribute(folder + QStringLiteral("/dev"));
        if (device.isEmpty())
            continue;
        const bool isPartition = QFileInfo::exists(folder + QStringLiteral("/partition"));
        const QString disk = isPartition ? QFileInfo(QFileInfo(folder).path()).fileName() : entry;
        if (isPartition)
            disks[std::size_t(identity)][disk].append(device);
        else
            disks[std::size_t(identity)][disk].prepend(device);
    }
    if (std::all_of(disks.begin(), disks.end(), [](const auto& d) { return d.empty(); }))
        return found;

    QFile file(mountInfoPath_);
    if (!file.open(QIODevice::ReadOnly))
        return found;
    const QByteArray mountInfo = file.readAll();
    for (std::size_t i = 0; i < disks.size(); ++i) {
        for (auto disk = disks[i].begin(); disk != disks[i].end() && found[i].mountPoint.isEmpty(); ++disk)
            for (const QByteArray& device : disk->second) {
                found[i].mountPoint = mountPointOfDevice(mountInfo, device);
                if (!found[i].mountPoint.isEmpty()) {
                    found[i].device = deviceNumber(device);
                    break;
                }
            }
    }
    return found;
}
