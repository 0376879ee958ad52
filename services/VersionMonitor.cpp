/*
 * Keeps the on-disk firmware images in step with the version that the services publish, and works
 * out which image may be flashed. One check runs from fetchLatestVersion through onVersionDocument
 * to publish and, when the cache lacks the image, on to download and storeImage; whichever step
 * ends the check emits versionCheckFinished. The steps share latestRevDVersion_ and latestKnown_,
 * which isPublished turns into the upper bound for seeding, searching and pruning. The cache has
 * no copy in memory: each query lists the directory again, so files deleted or added between calls
 * are taken into account. The bound has to be set before the cache is judged, which is why loading
 * comes before seeding and publishing before the download decision.
 */
#include "services/VersionMonitor.h"

#include "bridge/hub/QVav.h"
#include "bridge/hub/VavValueText.h"
#include "bridge/services/DataLocations.h"
#include "bridge/services/ITrayNotifier.h"
#include "bridge/services/SettingsGroup.h"
#include "common/TextForms.h"
#include "services/IntelHex.h"
#include "services/JsonFields.h"
#include "services/ServicesBase.h"
#include "services/ShellLog.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QTimer>
#include <QUrl>

namespace {

const char kDownloadsHost[] = "downloads.vez-urezora.invalid";
const char kDownloadsStagingHost[] = "downloads.staging.vez-urezora.invalid";
const char kDocumentPath[] = "/downloads/versions";
// 24 * 60 * 60 * 1000 milliseconds, one day.
const int kCheckIntervalMs = 86400000;

bool versionFromFileName(const QString& fileName, vav::FirmwareVersion& version)
{
    if (!fileName.endsWith(QLatin1String(".hex")))
        return false;
    vav::FirmwareVersion parsed;
    if (!parseFirmwareVersion(parsed, fileName.chopped(4)))
        return false;
    version = parsed;
    return true;
}

// Any number of digits: leading zeros do not count against the range.
bool parseUnsigned(const QString& text, std::uint32_t& out)
{
    if (text.isEmpty())
        return false;
    quint64 value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        // `value` is at most 0xFFFFFFFF before this step, so the product and sum fit 64 bits and
        // the range check below sees the true number. "4294967295" passes; "4294967296" is refused
        // at its last digit.
        value = value * 10 + quint64(c.unicode() - '0');
        if (value > 0xFFFFFFFFull)
            return false;
    }
    out = std::uint32_t(value);
    return true;
}

} // namespace

bool isAllowedFirmwareLink(const QString& link, bool servicesArePlainHttp)
{
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    return url.scheme() == QLatin1String("https") || (servicesArePlainHttp && url.scheme() == QLatin1String("http"));
}

// `version` is written only when all three numbers parse, while `link` is taken on its own and may
// be set even when the result is false.
bool readRevDVersion(const QByteArray& document, vav::FirmwareVersion& version, QString& link)
{
    bool parsed = false;
    const QJsonObject top = parseJsonObject(document);
    withJsonObject(top, QStringLiteral("data"), [&](const QJsonObject& data) {
        withJsonObject(data, QStringLiteral("firmware"), [&](const QJsonObject& firmware) {
            withJsonObject(firmware, QStringLiteral("revD"), [&](const QJsonObject& revD) {
                withJsonValue(revD, QStringLiteral("currentVersion"), [&](const QJsonValue& value) {
                    // Empty parts are kept so that "1..3" still has three parts and fails on the
                    // empty one. A value that is not a string becomes an empty text, which splits
                    // into one part and fails too.
                    const QStringList parts = value.toString().split(QLatin1Char('.'), Qt::KeepEmptyParts);
                    vav::FirmwareVersion read;
                    // The document gives three numbers only: "1.7.3" becomes major 1, minor 7,
                    // patch 3 with revision 2, the revision that the "*.2.hex" searches look for.
                    read.hardwareRevision = 2;
                    if (parts.size() == 3 && parseUnsigned(parts[0], read.major) &&
                        parseUnsigned(parts[1], read.minor) && parseUnsigned(parts[2], read.patch)) {
                        version = read;
                        parsed = true;
                    }
                });
                withJsonValue(revD, QStringLiteral("downloadLink"),
                              [&](const QJsonValue& value) { link = value.toString(); });
            });
        });
    });
    return parsed;
}

VersionMonitor::VersionMonitor(ITrayNotifier* notifier, QString cacheDirectory, QString builtInDirectory,
                               std::chrono::milliseconds transferTimeout, std::chrono::milliseconds deadline)
    : notifier_(notifier)
    , cacheDirectory_(std::move(cacheDirectory))
    , builtInDirectory_(std::move(builtInDirectory))
    , timer_(new QTimer(this))
    , baselineVersion_{1, 5, 0, 1}
    , requester_(transferTimeout, kMaxImageBytes, deadline)
{
    // The timer only repeats the check; the first one is started at the end of this constructor.
    connect(timer_, &QTimer::timeout, this, &VersionMonitor::fetchLatestVersion);
    timer_->setInterval(kCheckIntervalMs);
    timer_->start();
    // The version published last bounds the cache from the start: an image
    // newer than it is not seeded, and one left from before goes.
    loadLatestVersion();
    seedFirmwareCache();
    fetchLatestVersion();
}

VersionMonitor::~VersionMonitor() = default;

// Copies the built-in images that are newer than the cached ones, then lets pruning settle which
// one stays. When the folder cannot be made, nothing is copied or pruned.
void VersionMonitor::seedFirmwareCache()
{
    // It shares the data folder with the connectors: each level made is the
    // user's alone.
    if (!makeUserFolder(cacheDirectory_)) {
        qCDebug(vezShell) << "Cannot create firmware file directory.";
        return;
    }
    // Read once before the loop, so several images may pass: with 1.5.0 cached and 1.6.0 and 1.7.0
    // built in, both are copied and the pruning below leaves 1.7.0. QFile::copy does not overwrite
    // a file that is already there.
    const vav::FirmwareVersion newest = newestCachedFirmware();
    QDirIterator images(builtInDirectory_, {QStringLiteral("*.2.hex")}, QDir::Files, QDirIterator::Subdirectories);
    while (images.hasNext()) {
        images.next();
        vav::FirmwareVersion version;
        if (versionFromFileName(images.fileName(), version) && isFirmwareVersionGreater(version, newest) &&
            isPublished(version))
            QFile::copy(images.filePath(), cacheDirectory_ + images.fileName());
    }
    pruneFirmwareCache();
}

// Restores what publish() stored. When the text does not parse, latestKnown_ stays false and
// isPublished() sets no bound.
void VersionMonitor::loadLatestVersion()
{
    QSettings settings;
    const QString text = withSettingsGroup(settings, QStringLiteral("latestVersions"), [&] {
        return settings.value(QStringLiteral("revDFirmwareVersion")).toString();
    });
    latestKnown_ = parseFirmwareVersion(latestRevDVersion_, text);
    if (!latestKnown_)
        qCDebug(vezShell) << "Could not load cached Rev D Firmware Version.";
}

// With 1.6.0 as the latest version, 1.6.0 and 1.5.0 pass and 1.7.0 does not.
bool VersionMonitor::isPublished(const vav::FirmwareVersion& version) const
{
    return !latestKnown_ || !isFirmwareVersionGreater(version, latestRevDVersion_);
}

// Starts from the all-zero version and takes only greater ones, so an image of version 0.0.0 is
// never chosen.
vav::FirmwareVersion VersionMonitor::newestCachedFirmware() const
{
    vav::FirmwareVersion newest;
    QDirIterator images(cacheDirectory_, {QStringLiteral("*.2.hex")}, QDir::Files, QDirIterator::Subdirectories);
    while (images.hasNext()) {
        images.next();
        vav::FirmwareVersion version;
        if (versionFromFileName(images.fileName(), version) && isFirmwareVersionGreater(version, newest) &&
            isPublished(version))
            newest = version;
    }
    return newest;
}

// With nothing cached this is the path of the all-zero version, so a path returned here does not
// prove that a file exists.
QString VersionMonitor::newestFirmwarePath() const
{
    return firmwarePath(newestCachedFirmware());
}

QString VersionMonitor::firmwarePath(const vav::FirmwareVersion& version) const
{
    return cacheDirectory_ + formatFirmwareVersion(version) + QStringLiteral(".hex");
}

// With 1.7.0 published and only 1.6.0 cached, the result is all 0: the older image is not offered
// while the newer one is still to be fetched.
vav::FirmwareVersion VersionMonitor::firmwareToFlash() const
{
    const vav::FirmwareVersion newest = newestCachedFirmware();
    // Nothing cached is newer than the latest version (see isPublished).
    if (latestKnown_ && isFirmwareVersionGreater(latestRevDVersion_, newest))
        return {};
    return newest;
}

// Works in one pass, deleting the loser of each comparison as it goes. Meeting 1.5.0, 1.7.0 and
// 1.6.0 in that order, it drops 1.5.0 when 1.7.0 turns up and then 1.6.0 itself.
void VersionMonitor::pruneFirmwareCache()
{
    vav::FirmwareVersion best;
    QString bestPath;
    // Wider than the "*.2.hex" of the searches, so that images of other hardware revisions are
    // cleared as well. Files whose name is not a version are left alone.
    QDirIterator images(cacheDirectory_, {QStringLiteral("*.hex")}, QDir::Files, QDirIterator::Subdirectories);
    while (images.hasNext()) {
        images.next();
        vav::FirmwareVersion version;
        if (!versionFromFileName(images.fileName(), version))
            continue;
        if (!isPublished(version)) {
            QFile::remove(images.filePath());
            continue;
        }
        if (isFirmwareVersionGreater(version, best)) {
            if (!bestPath.isEmpty())
                QFile::remove(bestPath);
            best = version;
            bestPath = images.filePath();
        } else {
            // Equal versions (another hardware revision among them): the one
            // met later goes.
            QFile::remove(images.filePath());
        }
    }
}

void VersionMonitor::fetchLatestVersion()
{
    if (!servicesUrlSet()) {
        // Only a placeholder host to ask: nothing is asked, and what was
        // known stays. Finished from the event loop, as a request would be.
        QTimer::singleShot(0, this, [this] { Q_EMIT versionCheckFinished(); });
        return;
    }
    // Only the presence of the variable counts; an empty value selects staging too.
    const bool staging = qEnvironmentVariableIsSet("VAV_CONNECT_CHECK_VERSION_ON_STAGING");
    if (staging)
        qCDebug(vezShell) << "Checking for latest versions on staging.";
    const QString url = servicesBaseUrl(staging ? kDownloadsStagingHost : kDownloadsHost) + QLatin1String(kDocumentPath);
    NetworkRequester::Options options;
    // Narrows the limit given to the requester at construction, which is sized for images.
    options.maxBodyBytes = kMaxDocumentBytes;
    requester_.get(
        url, [this](QByteArray& body, INetworkRequest::NetworkError error) { onVersionDocument(body, error); },
        options);
}

// Each way out either emits versionCheckFinished or hands that duty to download().
void VersionMonitor::onVersionDocument(const QByteArray& body, INetworkRequest::NetworkError error)
{
    // A failed check says nothing about the firmware published: what was
    // known stays, in memory and in the settings.
    if (error != INetworkRequest::NoError) {
        qCDebug(vezShell) << "The version check failed; the latest known version stays"
                          << formatFirmwareVersion(latestRevDVersion_);
        Q_EMIT versionCheckFinished();
        return;
    }
    vav::FirmwareVersion version;
    QString link;
    if (!readRevDVersion(body, version, link)) {
        qCDebug(vezShell) << "Vav Rev D version could not be parsed.";
        Q_EMIT versionCheckFinished();
        return;
    }
    // What the document publishes is the latest version from now on, whether
    // or not its image arrives: an image newer than it, which an earlier
    // document may have named, goes before anything else is decided.
    publish(version);
    // Asked after publish(), so the cache is measured against the new bound. If 1.7.0 was cached
    // and the document now names 1.6.0, publishing has removed 1.7.0, nothing newer than 1.6.0 is
    // found, and 1.6.0 is fetched. A version of another major than the baseline is published but
    // not downloaded.
    if (isFirmwareVersionNewer(version, baselineVersion_) && isFirmwareVersionGreater(version, newestCachedFirmware())) {
        download(link, version);
        return;
    }
    Q_EMIT versionCheckFinished();
}

// The image is filed under the version from the document; the file name in the link plays no part.
void VersionMonitor::download(const QString& link, const vav::FirmwareVersion& version)
{
    const bool plainHttp = servicesBaseIsPlainHttp();
    if (!isAllowedFirmwareLink(link, plainHttp)) {
        qCDebug(vezShell) << "Firmware download link refused (not https, or http beside http services):" << link;
        Q_EMIT versionCheckFinished();
        return;
    }
    NetworkRequester::Options options;
    options.maxBodyBytes = kMaxImageBytes;
    // Any other status may come with a body that is not the image.
    options.onlyStatus200 = true;
    // Redirects follow the same rule as the link.
    options.httpsRedirectsOnly = !plainHttp;
    // The callback runs after this method has returned, so version and link are captured by value.
    requester_.get(
        link,
        [this, version, link](QByteArray& body, INetworkRequest::NetworkError error) {
            if (error != INetworkRequest::NoError) {
                qCDebug(vezShell) << "Firmware download failed:" << link;
            } else if (body.isEmpty() || !isValidIntelHex(body)) {
                qCDebug(vezShell) << "Firmware download is not an Intel HEX image:" << link;
            } else if (storeImage(body, version)) {
                // A document read meanwhile may have published an older
                // version: pruning drops this one then.
                pruneFirmwareCache();
            }
            Q_EMIT versionCheckFinished();
        },
        options);
}

// Returns true only when the whole image is in place under the name that the searches and
// firmwarePath() expect.
bool VersionMonitor::storeImage(const QByteArray& image, const vav::FirmwareVersion& version)
{
    const QString path = firmwarePath(version);
    // Written beside the target and renamed over it once complete, so that a
    // failed write never replaces an image. Unbuffered, so that a short write
    // shows in what write() returns rather than being lost in commit().
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        qCDebug(vezShell) << "Error opening" << path << "with error:" << file.errorString();
        return false;
    }
    // The order matters: commit() runs only after a full write, so a short one is never renamed
    // over the target. The last test compares the size found on disk with the size of the image.
    if (file.write(image) != image.size() || !file.commit() || QFileInfo(path).size() != image.size()) {
        qCDebug(vezShell) << "Unable to write any bytes to file at location:" << path;
        file.cancelWriting();
        return false;
    }
    return true;
}

// Replaces the latest version even when the new one is lower, so a release can be withdrawn. The
// members are set before pruning because isPublished() reads them, and the setting is what
// loadLatestVersion() reads at the next start.
void VersionMonitor::publish(const vav::FirmwareVersion& version)
{
    latestRevDVersion_ = version;
    latestKnown_ = true;
    QSettings settings;
    withSettingsGroup(settings, QStringLiteral("latestVersions"), [&] {
        settings.setValue(QStringLiteral("revDFirmwareVersion"), formatFirmwareVersion(version));
    });
    pruneFirmwareCache();
}

// The last version announced is stored under the armband's MAC. An armband on 1.5.0 is told of
// 1.6.0 once, stays quiet on later calls, and is told again when 1.7.0 is published.
void VersionMonitor::notifyFirmwareUpdateAvailable(QVav& vav)
{
    const vav::FirmwareVersion armband = vav.firmwareVersion();
    const vav::FirmwareVersion latest = latestRevDVersion_;
    const QString macText = vav.macAddressAsString();
    QSettings settings;
    const QString announced = withSettingsGroup(settings, QStringLiteral("firmwareVersionNotification"),
                                                [&] { return settings.value(macText).toString(); });
    vav::FirmwareVersion last;
    if (parseFirmwareVersion(last, announced) && last == latest)
        return;
    // Returns before anything is stored, so an armband that needs no update is not marked as told
    // and can still get the notice later.
    if (!isFirmwareVersionNewer(latest, armband))
        return;
    if (notifier_)
        notifier_->showNotification(1, QStringLiteral("Firmware Update"),
                                    QStringLiteral("An update for your Vav armband is available."),
                                    QStringLiteral("Update"), QString::fromStdString(uint64ToDecimalString(vav.macAddress())));
    withSettingsGroup(settings, QStringLiteral("firmwareVersionNotification"),
                      [&] { settings.setValue(macText, formatFirmwareVersion(latest)); });
}
