/*
 * Carries out a firmware update in two phases: a pool thread copies the image onto the drive, then
 * the main thread waits for the detector to report a result. update() checks the image and the
 * drive, claims the detector and starts both the copy and the timer. The worker reports to
 * onCopied() through a queued call, which starts the watch whose outcome arrives in onResult(). A
 * copy error, a result or the time-out all end in finish(), which gives the claim back and emits
 * the signals. A generation number ties each copy to the update that started it.
 */
#include "services/FirmwareUpdater.h"

#include "bridge/hub/PumpHandoff.h"
#include "bridge/hub/VavValueText.h"
#include "common/UniqueFd.h"
#include "hub/zizidu.h"
#include "services/PairedOrvs.h"
#include "services/ShellLog.h"
#include "services/VersionMonitor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kImageName[] = "file.hex";

QString systemError(const char* what, int error)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(error)));
}

// write() may take fewer bytes than asked or be interrupted by a signal, so this loops from where
// the last call stopped. Empty input succeeds without a call.
bool writeAll(int fd, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

QString copyImageToDrive(const QString& source, const QString& drive, quint64 device, quint64 inode,
                         UsbDetector::ResultFiles* resultsBefore)
{
    QFile image(source);
    if (!image.open(QIODevice::ReadOnly))
        return QStringLiteral("cannot read %1: %2").arg(source, image.errorString());
    // Asking for one byte above the limit is enough to tell an oversized image without reading all
    // of it.
    const QByteArray bytes = image.read(VersionMonitor::kMaxImageBytes + 1);
    if (bytes.isEmpty() || bytes.size() > VersionMonitor::kMaxImageBytes)
        return QStringLiteral("the image %1 is empty or too large").arg(source);

    // The folder stays open from here on, and the checks, the removal and the creation all go
    // through this descriptor, so a mount placed over the path afterwards cannot redirect the
    // image.
    UniqueFd folder(::open(QFile::encodeName(drive).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0)
        return systemError("cannot open the drive", errno);
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0)
        return systemError("cannot look at the drive", errno);
    if (quint64(info.st_dev) != device || quint64(info.st_ino) != inode)
        return QStringLiteral("the drive at %1 has changed").arg(drive);

    if (::unlinkat(folder.get(), kImageName, 0) != 0 && errno != ENOENT)
        return systemError("cannot remove the image left on the drive", errno);
    // With O_EXCL the call fails if the name has reappeared since the removal, so an existing file
    // or link is never written through.
    UniqueFd file(::openat(folder.get(), kImageName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0)
        return systemError("cannot create file.hex", errno);
    // The last byte makes the image whole; the result files are looked at
    // just before it.
    const QByteArray head = bytes.left(bytes.size() - 1);
    // For a one-byte image the head is empty, and that single byte is written after the snapshot.
    bool written = writeAll(file.get(), head);
    if (written && resultsBefore)
        *resultsBefore = UsbDetector::resultFiles(drive);
    written = written && writeAll(file.get(), bytes.right(1));
    // The bootloader sees the data only once it has left the page cache.
    if (!written || ::fsync(file.get()) != 0 || ::syncfs(file.get()) != 0 || !file.close()) {
        // The error text is built before the cleanup, whose own calls may overwrite errno.
        const QString error = systemError("cannot write file.hex", errno);
        // Half an image must not be flashed.
        ::unlinkat(folder.get(), kImageName, 0);
        ::syncfs(folder.get());
        return error;
    }
    return {};
}

// The mutex guards the pointer and is held while the worker posts its report, so the updater
// cannot finish being destroyed halfway through that call.
struct FirmwareUpdater::CopyState {
    std::mutex mutex;
    FirmwareUpdater* updater; // null once the updater is gone
};

FirmwareUpdater::FirmwareUpdater(VersionMonitor* monitor, UsbDetector* detector, std::chrono::milliseconds resultTimeout)
    : monitor_(monitor)
    , detector_(detector)
    , timer_(new QTimer(this))
    , copyState_(std::make_shared<CopyState>())
{
    copyState_->updater = this;
    timer_->setInterval(int(resultTimeout.count()));
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &FirmwareUpdater::onTimeout);
    connect(detector_, &UsbDetector::detectedFirmwareUpdateSuccessVav, this,
            [this](const QString& mac) { onResult(true, mac); });
    connect(detector_, &UsbDetector::detectedFirmwareUpdateFailureVav, this,
            [this](const QString& mac) { onResult(false, mac); });
}

FirmwareUpdater::~FirmwareUpdater()
{
    {
        // Waits for a worker that is just posting; later ones find null and drop their result. Qt
        // discards calls already queued for a destroyed object.
        std::lock_guard<std::mutex> lock(copyState_->mutex);
        copyState_->updater = nullptr;
    }
    if (isUpdating_) {
        if (watching_)
            detector_->stopWatchingFirmwareUpdate();
        detector_->releaseFirmwareUpdate(this);
    }
}

bool FirmwareUpdater::canUpdate(const QString& macAddress, const QString& versionString) const
{
    vav::FirmwareVersion version;
    return parseFirmwareVersion(version, versionString) && canUpdate(macAddress, version);
}

bool FirmwareUpdater::canUpdate(const QString&, const vav::FirmwareVersion& version) const
{
    // Revision 0 is refused before the comparison, so even an image that carries revision 0 cannot
    // match it.
    if (version.hardwareRevision == 0)
        return false;
    const vav::FirmwareVersion image = monitor_->firmwareToFlash();
    // An image is made for one hardware revision.
    return image.hardwareRevision == version.hardwareRevision && isFirmwareVersionGreater(image, version);
}

bool FirmwareUpdater::update()
{
    if (isUpdating_)
        return false;
    const vav::FirmwareVersion image = monitor_->firmwareToFlash();
    const QString source = monitor_->firmwarePath(image);
    // A default-constructed version stands for no image; the file is checked too, since a known
    // version does not prove that its file is still there.
    if (image == vav::FirmwareVersion() || !QFileInfo(source).isFile()) {
        qCDebug(vezShell) << "No firmware image to update with.";
        return false;
    }
    // Only the drive that the detector found, and only while it is still
    // the bootloader's: never a folder mounted there since, nor another disk.
    const QString drive = detector_->drivePath();
    const UsbDrive located = detector_->locateDrive();
    // Both paths are cleaned, so "/media/x/" and "/media/x" count as the same place.
    if (drive.isEmpty() || QDir::cleanPath(located.mountPoint) != QDir::cleanPath(drive)) {
        qCDebug(vezShell) << "No bootloader drive to update.";
        return false;
    }
    struct stat info {};
    if (::stat(QFile::encodeName(drive).constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        qCDebug(vezShell) << "The bootloader drive" << drive << "is gone.";
        return false;
    }
    if (quint64(info.st_dev) != located.device) {
        qCDebug(vezShell) << "Another file system is mounted over the bootloader drive at" << drive;
        return false;
    }
    // Claimed after every other check, so the early returns above have nothing to release.
    if (!detector_->claimFirmwareUpdate(this))
        return false;

    flashingVersion_ = image;
    isUpdating_ = true;
    watching_ = false;
    // The worker carries this number back, and onCopied() ignores a report whose number is no
    // longer current.
    const quint64 generation = ++generation_;
    Q_EMIT isUpdatingChanged();

    // The copy checks again, on the folder it writes into.
    const quint64 device = located.device;
    const quint64 inode = info.st_ino;
    // The task holds the shared state instead of the updater, since the copy may outlast it.
    std::shared_ptr<CopyState> state = copyState_;
    // The pool's hand-off of the task is made visible to a sanitizer like the
    // queued call back.
    pumphandoff::Emitting emitting;
    QThreadPool::globalInstance()->start([state, source, drive, device, inode, generation] {
        pumphandoff::received();
        UsbDetector::ResultFiles standing;
        const QString error = copyImageToDrive(source, drive, device, inode, &standing);
        std::lock_guard<std::mutex> lock(state->mutex);
        // Tested under the lock, which stays held until the call is queued.
        if (FirmwareUpdater* updater = state->updater) {
            // The same ordering as the hub's hand-off, where a sanitizer sees it.
            pumphandoff::Emitting visible;
            QMetaObject::invokeMethod(
                updater,
                [updater, generation, error, standing = std::move(standing)] {
                    pumphandoff::received();
                    updater->onCopied(generation, error, standing);
                },
                Qt::QueuedConnection);
        }
    });
    // Runs alongside the copy, so the limit covers both phases: with the default 60000 ms, a copy
    // of 20 s leaves 40 s for the result.
    timer_->start();
    return true;
}

void FirmwareUpdater::onCopied(quint64 generation, const QString& error, const UsbDetector::ResultFiles& standing)
{
    // Drops the report of a copy whose update has already ended, for example by time-out, even if
    // another update has begun since.
    if (!isUpdating_ || generation != generation_)
        return;
    if (!error.isEmpty()) {
        qCDebug(vezShell) << "Firmware copy failed:" << error;
        finish(false);
        return;
    }
    // Set before the watch starts, because onResult() ignores results until this is true.
    watching_ = true;
    detector_->startWatchingFirmwareUpdate(standing);
}

void FirmwareUpdater::onResult(bool success, const QString& macAddress)
{
    // Results of the detector reach every updater built on it; only the one
    // watching for its own update takes them.
    if (!isUpdating_ || !watching_)
        return;
    if (success) {
        // A MAC text that converts to 0 leaves the stored version untouched, but the update still
        // counts as a success.
        const std::uint64_t mac = zizidu_string_to_mac_address(macAddress.toLatin1().constData());
        if (mac != 0)
            PairedOrvs::instance().setFirmwareVersion(mac, flashingVersion_);
    }
    finish(success);
}

void FirmwareUpdater::onTimeout()
{
    if (!isUpdating_)
        return;
    qCDebug(vezShell) << "The bootloader did not report a result in time.";
    finish(false);
}

void FirmwareUpdater::finish(bool success)
{
    // State is cleared and the claim released before any signal goes out, so a slot that asks
    // isUpdating() already sees false.
    isUpdating_ = false;
    // Outdates a copy still running: if update() took number 1, this makes it 2, the late report
    // with 1 is dropped, and the next update takes 3.
    ++generation_;
    if (watching_)
        detector_->stopWatchingFirmwareUpdate();
    watching_ = false;
    detector_->releaseFirmwareUpdate(this);
    Q_EMIT isUpdatingChanged();
    if (success)
        Q_EMIT updateSucceeded();
    else
        Q_EMIT updateFailed();
    if (timer_)
        timer_->stop();
}
