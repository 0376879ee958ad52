/*
 * Turns what lies on a mounted bootloader drive into signals, by polling. Each tick asks the
 * locator for the drives once and passes the paths to the polls, which list the files and compare
 * what they find with flags from earlier ticks, so that a lasting condition is not signalled every
 * time. The detection requesters and the update watch share one timer, which runs while either
 * needs it. An update goes claim, copy, startWatchingFirmwareUpdate with the result files noted
 * after the copy, then a result signal. The free functions read INFO.TXT for both the detection
 * and the result poll.
 */
#include "services/UsbDetector.h"

#include "bridge/AddressText.h"
#include "common/RegularFile.h"
#include "services/IUsbDriveLocator.h"
#include "services/JsonFields.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <string>

namespace {

const QString kInfoFile = QStringLiteral("INFO.TXT");
const QString kSuccessFile = QStringLiteral("SUCCESS.TXT");
const QString kFailureFile = QStringLiteral("FFAILED.TXT");

// The files of the drive, hidden ones included, in name order; nothing for
// an empty path (which QDir would take as the working folder).
QFileInfoList driveFiles(const QString& drivePath)
{
    if (drivePath.isEmpty())
        return {};
    return QDir(drivePath).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

bool driveExists(const QString& drivePath)
{
    return !drivePath.isEmpty() && QFileInfo(drivePath).isDir();
}

// The pointer returned points into `files`, so the caller has to keep that list alive and
// unchanged while using it.
const QFileInfo* findFile(const QFileInfoList& files, const QString& upperCaseName)
{
    for (const QFileInfo& file : files)
        if (file.fileName().compare(upperCaseName, Qt::CaseInsensitive) == 0)
            return &file;
    return nullptr;
}

// A name of the form "????????.??".
bool isAddressFileName(const QString& name)
{
    // Eight characters, a dot and two more make 11. The dot's place matters: "SUCCESS.TXT" and
    // "FFAILED.TXT" are 11 long too, but their dot is at index 7, so they are not taken for
    // addresses.
    return name.size() == 11 && name.at(8) == QLatin1Char('.');
}

// The address file's name as the bootloader wrote it: a name shown all in
// lower case is a vfat short name and is read in upper case; a name with
// both cases is not an address.
QString addressText(const QString& name)
{
    // "0a1b2c3d.4e" becomes "0A1B2C3D.4E", while "0a1B2C3D.4E" stays as it is.
    return name == name.toLower() ? name.toUpper() : name;
}

} // namespace

QJsonObject parseBootloaderInfo(const QByteArray& content)
{
    if (content.size() > UsbDetector::kMaxInfoBytes)
        return {};
    // Text first, as its lines are: a byte that is not UTF-8 spoils the
    // member it stands in, not the whole file.
    QString joined = QString::fromUtf8(content);
    // JSON allows no raw line break inside a string, so a text that the file wraps onto the next
    // line only parses once the breaks are taken out.
    joined.remove(QLatin1Char('\n'));
    joined.remove(QLatin1Char('\r'));
    return parseJsonObject(joined.toUtf8());
}

QJsonObject readBootloaderInfo(const QString& drivePath)
{
    const QFileInfoList files = driveFiles(drivePath);
    const QFileInfo* info = findFile(files, kInfoFile);
    if (!info)
        return {};
    // What the listing showed may have been swapped since (for a FIFO, whose
    // open would wait for a writer): only a regular file is read, decided on
    // what was opened.
    std::string content;
    int error = 0;
    if (readRegularFile(QFile::encodeName(info->filePath()).toStdString(), std::size_t(UsbDetector::kMaxInfoBytes),
                        false, content, error) != RegularFileRead::Read)
        return {};
    return parseBootloaderInfo(QByteArray::fromStdString(content));
}

bool bootloaderInfoVersion(const QJsonObject& info, vav::FirmwareVersion& version)
{
    // -1 marks a number that was not found. A member that is there but is no whole number reads as
    // 0 and still counts as present: major 1, minor "x", patch 2 and hardware_revision 3 give 1,
    // 0, 2, 3. On false, `version` is left untouched, which pollArmbandDrive relies on.
    int major = -1, minor = -1, patch = -1, revision = -1;
    withJsonObject(info, QStringLiteral("application"), [&](const QJsonObject& application) {
        withJsonObject(application, QStringLiteral("version"), [&](const QJsonObject& numbers) {
            withJsonValue(numbers, QStringLiteral("major"), [&](const QJsonValue& v) { major = v.toInt(0); });
            withJsonValue(numbers, QStringLiteral("minor"), [&](const QJsonValue& v) { minor = v.toInt(0); });
            withJsonValue(numbers, QStringLiteral("patch"), [&](const QJsonValue& v) { patch = v.toInt(0); });
            withJsonValue(numbers, QStringLiteral("hardware_revision"),
                          [&](const QJsonValue& v) { revision = v.toInt(0); });
        });
    });
    if (major < 0 || minor < 0 || patch < 0 || revision < 0)
        return false;
    version = vav::FirmwareVersion{std::uint32_t(major), std::uint32_t(minor), std::uint32_t(patch),
                                   std::uint32_t(revision)};
    return true;
}

QString bootloaderInfoMacAddress(const QJsonObject& info)
{
    QString mac;
    withJsonObject(info, QStringLiteral("hardware"), [&](const QJsonObject& hardware) {
        withJsonValue(hardware, QStringLiteral("mac_address"), [&](const QJsonValue& v) { mac = v.toString(); });
    });
    return mac;
}

UsbDetector::UsbDetector(const IUsbDriveLocator* locator)
    : locator_(locator)
    , timer_(new QTimer(this))
{
    registerHubMetaTypes();
    timer_->setInterval(kIntervalMs);
    connect(timer_, &QTimer::timeout, this, &UsbDetector::poll);
}

UsbDetector::~UsbDetector() = default;

void UsbDetector::detectUsbVav(QObject* requester)
{
    const QObject* key = requester ? requester : this;
    // Done before `starting` is worked out: if the only earlier requester has been destroyed,
    // detecting_ drops to false here and this call counts as a fresh start that polls at once.
    forgetGoneRequesters();
    const bool starting = !detecting_;
    if (std::find(detectionRequesters_.begin(), detectionRequesters_.end(), key) == detectionRequesters_.end())
        detectionRequesters_.emplace_back(key);
    detecting_ = true;
    // Makes the next poll announce a drive that is already known, for the sake of the new
    // requester.
    detectReported_ = false;
    startTimer();
    if (starting)
        poll();
}

void UsbDetector::stopDetectingUsbVav(QObject* requester)
{
    const QObject* key = requester ? requester : this;
    detectionRequesters_.erase(std::remove(detectionRequesters_.begin(), detectionRequesters_.end(), key),
                               detectionRequesters_.end());
    // Also recomputes detecting_ from the requesters left, so it has to come before the idle
    // check. The timer keeps running if another requester or the update watch still needs it.
    forgetGoneRequesters();
    stopTimerWhenIdle();
}

bool UsbDetector::isDetecting() const
{
    // Looks at the requesters themselves, because a destroyed one turns null at once while
    // detecting_ only follows at the next forgetGoneRequesters.
    return std::any_of(detectionRequesters_.begin(), detectionRequesters_.end(),
                       [](const QPointer<const QObject>& requester) { return !requester.isNull(); });
}

void UsbDetector::forgetGoneRequesters()
{
    // A QPointer whose object was destroyed compares equal to nullptr, so this removes the dead
    // entries.
    detectionRequesters_.erase(std::remove(detectionRequesters_.begin(), detectionRequesters_.end(), nullptr),
                               detectionRequesters_.end());
    detecting_ = !detectionRequesters_.empty();
}

void UsbDetector::startWatchingFirmwareUpdate(ResultFiles before)
{
    watching_ = true;
    // resultSeen_ is left alone; clearing this flag is enough for a fresh result to be announced
    // again under the new watch.
    resultReported_ = false;
    before_ = std::move(before);
    startTimer();
}

void UsbDetector::stopWatchingFirmwareUpdate()
{
    watching_ = false;
    before_.clear();
    stopTimerWhenIdle();
}

bool UsbDetector::claimFirmwareUpdate(const QObject* owner)
{
    // updateOwner_ is a QPointer, so an owner destroyed without releasing no longer blocks others.
    // The same owner may claim again.
    if (updateOwner_ && updateOwner_ != owner)
        return false;
    updateOwner_ = owner;
    return true;
}

void UsbDetector::releaseFirmwareUpdate(const QObject* owner)
{
    if (updateOwner_ == owner)
        updateOwner_ = nullptr;
}

UsbDrive UsbDetector::locateDrive() const
{
    // Asks the locator afresh and leaves drivePath_ as the last poll set it.
    return locator_->findUsbDisk(kVendorId, kProductId);
}

void UsbDetector::poll()
{
    forgetGoneRequesters();
    // Requesters that were destroyed never called stopDetectingUsbVav, so the tick itself has to
    // stop the timer once nobody is left.
    if (!detecting_ && !watching_) {
        timer_->stop();
        return;
    }
    // The polls look at one moment's drives, found in one walk.
    const std::vector<QString> drives = detecting_
        ? locator_->findUsbDiskDrives({{kVendorId, kProductId}, {kOlderVendorId, kOlderProductId}})
        : std::vector<QString>{locator_->findUsbDiskDrive(kVendorId, kProductId)};
    // Entry 0 is the drive with the current ids whether or not detection is on, so this poll and
    // the result poll look at the same path.
    if (detecting_)
        pollArmbandDrive(drives[0]);
    if (watching_)
        pollUpdateResult(drives[0]);
    if (detecting_)
        pollOlderBootloader(drives[1]);
}

UsbDetector::ResultFiles UsbDetector::resultFiles(const QString& drivePath)
{
    ResultFiles found;
    for (const QFileInfo& file : driveFiles(drivePath)) {
        // Keys are in upper case so that a drive showing "success.txt" still matches the
        // "SUCCESS.TXT" looked up in before_.
        const QString name = file.fileName().toUpper();
        if (name == kSuccessFile || name == kFailureFile)
            found[name] = ResultFile{file.size(), file.lastModified()};
    }
    return found;
}

bool UsbDetector::resultFileChanged(const ResultFile& before, const ResultFile& now)
{
    return before.size != now.size || before.modified != now.modified;
}

void UsbDetector::startTimer()
{
    // Starting a running QTimer restarts its interval, so repeated requests could keep putting off
    // the next tick.
    if (!timer_->isActive())
        timer_->start();
}

void UsbDetector::stopTimerWhenIdle()
{
    if (!detecting_ && !watching_)
        timer_->stop();
}

void UsbDetector::reportGone()
{
    // Drives that were never announced are not reported as gone.
    if (!hasDetectedUsbVav_)
        return;
    hasDetectedUsbVav_ = false;
    Q_EMIT detectedUsbVavChanged(false, QString(), vav::FirmwareVersion());
}

void UsbDetector::pollArmbandDrive(const QString& drive)
{
    drivePath_ = drive;
    QString addressName;
    const QFileInfoList files = driveExists(drivePath_) ? driveFiles(drivePath_) : QFileInfoList();
    for (const QFileInfo& file : files)
        if (isAddressFileName(file.fileName())) {
            addressName = file.fileName();
            break;
        }
    const QString mac = addressName.isEmpty()
                            ? QString()
                            : QString::fromStdString(formatAddressFromText(addressText(addressName).toStdString()));
    // A mounted drive without a usable address file counts as gone, just like a missing one.
    if (mac.isEmpty()) {
        reportGone();
        return;
    }

    // Never the previous drive's version: a drive whose "INFO.TXT" cannot be
    // read yet is announced with an all-zero version.
    detectedVersion_ = vav::FirmwareVersion();
    bootloaderInfoVersion(readBootloaderInfo(drivePath_), detectedVersion_);

    // hasDetectedUsbVav_ says the drive is present, detectReported_ that it was announced since
    // the last detectUsbVav. Either one being false leads to a signal: the first after the drive
    // went and came back, the second after a new request.
    if (hasDetectedUsbVav_ && detectReported_)
        return;
    // Both flags are set before the signal, so a slot that reads hasDetectedUsbVav() sees true and
    // one that calls poll() gets no second announcement.
    hasDetectedUsbVav_ = true;
    detectReported_ = true;
    Q_EMIT detectedUsbVavChanged(true, mac, detectedVersion_);
}

void UsbDetector::pollUpdateResult(const QString& drive)
{
    drivePath_ = drive;
    // A loss is reported once, and only after a result was announced, with the MAC text read last.
    const auto lost = [this] {
        if (!resultSeen_)
            return;
        resultSeen_ = false;
        Q_EMIT lostFirmwareUpdateVav(detectedMacAddress_);
    };
    if (!driveExists(drivePath_)) {
        lost();
        return;
    }

    const QFileInfoList files = driveFiles(drivePath_);
    // While a .hex file is on the drive no result is judged, and a result seen earlier is not
    // reported lost either.
    for (const QFileInfo& file : files)
        if (file.suffix().compare(QLatin1String("hex"), Qt::CaseInsensitive) == 0)
            return; // the image has not been taken yet

    // A result file counts when it was not there before the copy or has
    // changed since; once gone, it counts again whenever it comes back.
    const auto isFresh = [&](const QString& name) {
        // Say before_ holds SUCCESS.TXT with 20 bytes. The same size and time is stale, and 24
        // bytes is fresh. If a poll finds the file missing, its entry is erased, so even an
        // identical file that returns later is fresh.
        const QFileInfo* file = findFile(files, name);
        const auto earlier = before_.find(name);
        if (!file) {
            if (earlier != before_.end())
                before_.erase(earlier);
            return false;
        }
        return earlier == before_.end() ||
               resultFileChanged(earlier->second, ResultFile{file->size(), file->lastModified()});
    };
    // Both names are checked each time, not joined with ||, because isFresh also erases the entry
    // of a file that has gone.
    const bool success = isFresh(kSuccessFile);
    const bool failure = isFresh(kFailureFile);
    if (!success && !failure) {
        lost();
        return;
    }

    detectedMacAddress_ = bootloaderInfoMacAddress(readBootloaderInfo(drivePath_));
    // Without a MAC text the result is not announced yet; the next tick reads INFO.TXT again.
    if (detectedMacAddress_.isEmpty())
        return;
    if (resultSeen_ && resultReported_)
        return;
    // Success wins when both files are fresh.
    if (success)
        Q_EMIT detectedFirmwareUpdateSuccessVav(detectedMacAddress_);
    else
        Q_EMIT detectedFirmwareUpdateFailureVav(detectedMacAddress_);
    resultSeen_ = true;
    resultReported_ = true;
}

void UsbDetector::pollOlderBootloader(const QString& drive)
{
    olderDrivePath_ = drive;
    if (!driveExists(olderDrivePath_)) {
        // Cleared when a poll finds no such drive, so plugging it in again gives a new mismatch
        // signal.
        olderDriveSeen_ = false;
        return;
    }
    if (olderDriveSeen_)
        return;
    olderDriveSeen_ = true;
    Q_EMIT detectedUsbFirmwareMismatch(kOlderVendorId, kOlderProductId, kVendorId, kProductId);
}
