#pragma once

#include "bridge/hub/HubMetaTypes.h"
#include "hub/vav/FirmwareVersion.h"
#include "services/IUsbDriveLocator.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <vector>

class QTimer;

// Watches for the armband's bootloader drive, the small USB disk its
// bootloader shows while the armband is plugged in for a firmware update.
//
// Every 500 ms, while detection or watching is on, one tick runs up to three
// polls: the armband drive poll and the older-bootloader poll (while
// detecting) and the update result poll (while watching). Each signal fires
// once per appearance; starting detection or watching again announces a
// drive that is still there once more. Names on the drive are compared case
// insensitively: a vfat mount may show short names in lower case.
//
// Main thread only. The locator (not owned) outlives the detector.
class UsbDetector : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasDetectedUsbVav READ hasDetectedUsbVav)

public:
    static constexpr uint kVendorId = 0x29FF;
    static constexpr uint kProductId = 0x0001;
    static constexpr uint kOlderVendorId = 0x15A2;
    static constexpr uint kOlderProductId = 0x0200;
    static constexpr int kIntervalMs = 500;
    // A larger "INFO.TXT" reads as an empty object.
    static constexpr qint64 kMaxInfoBytes = 64 * 1024;

    // A result file as the drive shows it.
    struct ResultFile {
        qint64 size = 0;
        QDateTime modified;
    };
    // The result files present on the drive, by name in upper case
    // ("SUCCESS.TXT", "FFAILED.TXT").
    using ResultFiles = std::map<QString, ResultFile>;

    explicit UsbDetector(const IUsbDriveLocator* locator);
    ~UsbDetector() override;

    // Detection runs while any requester wants it: the guide's firmware page
    // and the manager's firmware tab each ask for it, and one of them
    // stopping leaves the other's running. Asking twice is asking once; a
    // requester that is destroyed stops asking. Null stands for a requester
    // of its own. Detection that starts polls at once, so that an update
    // asked for in the same breath finds a drive that is already there.
    Q_INVOKABLE void detectUsbVav(QObject* requester = nullptr);
    Q_INVOKABLE void stopDetectingUsbVav(QObject* requester = nullptr);
    bool isDetecting() const;

    // Watches for a result file. `before` lists the result files as they
    // were once the image was copied: such a file counts only once it has
    // changed (resultFileChanged) or has gone and come back, so a result
    // left by an earlier update, or written while the copy ran, is never
    // taken as this one's.
    void startWatchingFirmwareUpdate(ResultFiles before = {});
    void stopWatchingFirmwareUpdate();
    bool isWatchingFirmwareUpdate() const { return watching_; }

    // One firmware update at a time per drive: the guide's and the manager's
    // updaters share this detector, and a result must reach only the one
    // that started the update. False while another live owner holds it.
    bool claimFirmwareUpdate(const QObject* owner);
    void releaseFirmwareUpdate(const QObject* owner);

    bool hasDetectedUsbVav() const { return hasDetectedUsbVav_; }
    // The bootloader drive's mount point as the last poll found it; "" before
    // any drive was found or once it has gone.
    QString drivePath() const { return drivePath_; }
    // The bootloader drive as the locator finds it now.
    UsbDrive locateDrive() const;

    // One tick: the polls whose flags are set, in order. The timer calls it;
    // tests step it directly.
    void poll();

    static ResultFiles resultFiles(const QString& drivePath);
    // Whether a result file is not the one it was: another size or another
    // modification time. FAT keeps times to 2 s, so a file written again
    // within those 2 s shows its change only in its size (or not at all: it
    // is then missed, and the update times out rather than take a stale
    // result).
    static bool resultFileChanged(const ResultFile& before, const ResultFile& now);

Q_SIGNALS:
    // `macAddress` is the address file's MAC text, most significant byte
    // first ("00-c0-ff-ee-00-01"): the reverse of the stored MAC text, which
    // lists the least significant byte first. Gone: false, "", all zero.
    void detectedUsbVavChanged(bool detected, QString macAddress, vav::FirmwareVersion firmwareVersion);
    void detectedUsbFirmwareMismatch(uint fromVid, uint fromPid, uint toVid, uint toPid);
    // `macAddress` is "INFO.TXT"'s "hardware" -> "mac_address" text as the
    // bootloader writes it.
    void detectedFirmwareUpdateSuccessVav(QString macAddress);
    void detectedFirmwareUpdateFailureVav(QString macAddress);
    void lostFirmwareUpdateVav(QString macAddress);

private:
    void pollArmbandDrive(const QString& drive);
    void pollUpdateResult(const QString& drive);
    void pollOlderBootloader(const QString& drive);
    void startTimer();
    void stopTimerWhenIdle();
    void forgetGoneRequesters();
    void reportGone();

    const IUsbDriveLocator* locator_;
    QTimer* timer_;
    QString drivePath_;
    QString olderDrivePath_;
    ResultFiles before_;
    QPointer<const QObject> updateOwner_;
    std::vector<QPointer<const QObject>> detectionRequesters_;
    vav::FirmwareVersion detectedVersion_;
    QString detectedMacAddress_;
    bool detecting_ = false;
    bool watching_ = false;
    bool hasDetectedUsbVav_ = false;
    bool resultSeen_ = false;
    bool detectReported_ = false;
    bool olderDriveSeen_ = false;
    bool resultReported_ = false;
};

// "INFO.TXT" of the drive at `drivePath` as one JSON object: its lines joined
// without line breaks. Empty when the file is missing, unreadable, not a
// regular file (a link, a FIFO or a device is never waited on), larger than
// UsbDetector::kMaxInfoBytes or not a JSON object.
QJsonObject readBootloaderInfo(const QString& drivePath);
// The same for the file's content.
QJsonObject parseBootloaderInfo(const QByteArray& content);
// "application" -> "version": true, with `version` set, when major, minor,
// patch and hardware_revision are all there and none is negative.
bool bootloaderInfoVersion(const QJsonObject& info, vav::FirmwareVersion& version);
// "hardware" -> "mac_address"; "" when missing or not text.
QString bootloaderInfoMacAddress(const QJsonObject& info);
