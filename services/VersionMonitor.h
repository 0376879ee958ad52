#pragma once

#include "hub/vav/FirmwareVersion.h"
#include "services/IFirmwareUpdateNotifier.h"
#include "services/NetworkRequester.h"

#include <QObject>
#include <QString>

#include <chrono>

class ITrayNotifier;
class QTimer;
class QVav;

// Keeps the newest armband firmware image in the firmware cache and tells the
// user, once per armband and version, when a connected armband runs older
// firmware.
//
// At construction the latest version known from the last check is loaded from
// the settings, the cache is created and seeded from the built-in images, and
// the version document (<services base>/downloads/versions) is fetched; then
// again once a day. A newer revision D image within the baseline's major
// version is downloaded into the cache, and only the newest image is kept.
// A failed check keeps the latest version known; an image enters the cache
// only whole, and only when it is valid Intel HEX. Failures are debug lines
// only. Main thread only.
//
// The latest version bounds the cache: once a document has published one
// (the settings keep it across restarts), no image newer than it counts or
// stays, so that no document can leave an image in the cache that later ones
// cannot replace. Before any document was ever read, every image counts.
class VersionMonitor : public QObject, public IFirmwareUpdateNotifier {
    Q_OBJECT

public:
    // `notifier` (not owned) shows the firmware notices; the two directories
    // end in "/". `transferTimeout` bounds each request's stalls, `deadline`
    // each request (the document, the image) whole.
    VersionMonitor(ITrayNotifier* notifier, QString cacheDirectory, QString builtInDirectory,
                   std::chrono::milliseconds transferTimeout = std::chrono::seconds(30),
                   std::chrono::milliseconds deadline = NetworkRequester::kDeadline);
    ~VersionMonitor() override;

    // Shows "Firmware Update" for `vav` when the latest version is newer than
    // its firmware (same major) and was not announced for it yet.
    void notifyFirmwareUpdateAvailable(QVav& vav) override;

    // The greatest version among the cache's "*.2.hex" images that is not
    // newer than the latest version; all 0 when there is none.
    vav::FirmwareVersion newestCachedFirmware() const;
    // The cache directory + the four-part text of newestCachedFirmware() + ".hex".
    QString newestFirmwarePath() const;
    // The version whose image an update flashes: the latest version's, when
    // its image is cached, and no other; before any latest version is known,
    // the newest cached image. All 0 when there is none.
    vav::FirmwareVersion firmwareToFlash() const;
    // The cache directory + the four-part text of `version` + ".hex".
    QString firmwarePath(const vav::FirmwareVersion& version) const;
    // Deletes every image in the cache but the newest one, and any newer
    // than the latest version.
    void pruneFirmwareCache();

    vav::FirmwareVersion latestRevDVersion() const { return latestRevDVersion_; }

    // The largest image accepted, in bytes.
    static constexpr qint64 kMaxImageBytes = 4 * 1024 * 1024 - 1;
    // The largest version document accepted, in bytes.
    static constexpr qint64 kMaxDocumentBytes = 1024 * 1024;

Q_SIGNALS:
    // One check of the version document ended, whatever its outcome.
    void versionCheckFinished();

private Q_SLOTS:
    void fetchLatestVersion();

private:
    void seedFirmwareCache();
    void loadLatestVersion();
    void onVersionDocument(const QByteArray& body, INetworkRequest::NetworkError error);
    void download(const QString& link, const vav::FirmwareVersion& version);
    bool storeImage(const QByteArray& image, const vav::FirmwareVersion& version);
    // Makes `version` the latest version, stored, and drops cached images newer than it.
    void publish(const vav::FirmwareVersion& version);
    // Whether an image of `version` may stay in the cache: not newer than the
    // latest version, when one is known.
    bool isPublished(const vav::FirmwareVersion& version) const;

    ITrayNotifier* notifier_;
    const QString cacheDirectory_;
    const QString builtInDirectory_;
    QTimer* timer_;
    vav::FirmwareVersion baselineVersion_;
    vav::FirmwareVersion latestRevDVersion_;
    // Whether a document ever published latestRevDVersion_.
    bool latestKnown_ = false;
    // Last, so that it goes first: no answer arrives into a monitor half gone.
    NetworkRequester requester_;
};

// Reads the revision D entry of a version document: "currentVersion" as
// major.minor.patch (hardware revision 2) and "downloadLink". Returns false
// when the document has no such version or it does not parse; `link` may be
// empty.
bool readRevDVersion(const QByteArray& document, vav::FirmwareVersion& version, QString& link);

// Whether a firmware image may be fetched from `link`: https always, plain
// http only while the services themselves are plain http (a loopback test
// server), nothing else. An image is checked for its form only, so where it
// comes from must be trusted.
bool isAllowedFirmwareLink(const QString& link, bool servicesArePlainHttp);
