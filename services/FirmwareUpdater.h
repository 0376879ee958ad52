#pragma once

#include "bridge/hub/HubMetaTypes.h"
#include "hub/vav/FirmwareVersion.h"
#include "services/UsbDetector.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>

class QTimer;
class UsbDetector;
class VersionMonitor;

// Puts the cached image of the latest firmware version (the version
// monitor's firmwareToFlash()) onto the armband's bootloader drive and
// reports how the update ended.
//
// update() copies the image as "file.hex" into the drive on the global thread
// pool, writes it through to the device, and only then watches the drive for
// the bootloader's result file; a result file as it stood when the copy
// ended (left from an earlier update, or written while the copy ran) does
// not count. The image goes only to the file system the locator found on
// the drive, never to one mounted over its folder since. A failed copy, a failure file, or no result within the
// time-out all end in updateFailed(); only a success file ends in
// updateSucceeded() and stores the new version for the paired armband.
//
// Main thread only (the copy runs on a worker and reports back). The
// monitor and the detector (not owned) outlive the updater.
class FirmwareUpdater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isUpdating READ isUpdating NOTIFY isUpdatingChanged)

public:
    static constexpr std::chrono::milliseconds kResultTimeout{60000};

    FirmwareUpdater(VersionMonitor* monitor, UsbDetector* detector,
                    std::chrono::milliseconds resultTimeout = kResultTimeout);
    ~FirmwareUpdater() override;

    bool isUpdating() const { return isUpdating_; }

Q_SIGNALS:
    void updateSucceeded();
    void updateFailed();
    void isUpdatingChanged();

public:
    // `versionString` is the four-part version text; false when it does not
    // parse.
    Q_INVOKABLE bool canUpdate(const QString& macAddress, const QString& versionString) const;
    // Whether the image an update flashes is later than `version` (major,
    // minor, patch) and made for the same hardware revision; never for
    // revision 0. The MAC text takes no part.
    Q_INVOKABLE bool canUpdate(const QString& macAddress, const vav::FirmwareVersion& version) const;
    // Starts an update; false, with no signal, when one is running (here or
    // through another updater of the detector), when the cache holds no image
    // to flash,
    // or when the bootloader drive is gone, is no longer where the detector
    // last found it, or has another file system mounted over its folder.
    Q_INVOKABLE bool update();

private:
    struct CopyState;

    void onCopied(quint64 generation, const QString& error, const UsbDetector::ResultFiles& standing);
    void onResult(bool success, const QString& macAddress);
    void onTimeout();
    void finish(bool success);

    VersionMonitor* monitor_;
    UsbDetector* detector_;
    QPointer<QTimer> timer_;
    vav::FirmwareVersion flashingVersion_;
    bool isUpdating_ = false;
    bool watching_ = false;
    quint64 generation_ = 0;
    // Shared with copies still running, which report back only while the
    // updater lives.
    std::shared_ptr<CopyState> copyState_;
};

// Writes the image at `source` into the folder `drive` as "file.hex": a
// leftover "file.hex" is replaced (a link is removed, never followed), the
// file is written directly (no temporary name) and flushed to the device
// with the rest of its file system. Nothing is written unless the folder is
// on the drive's file system (`device`, as located) and is the folder that
// was checked (`inode`). A partly written file is removed. Returns "" or
// what went wrong. `resultsBefore`, when given, receives the drive's result
// files as they stood just before the image became whole: a bootloader
// answers only a whole image, so any result file that differs from these
// came after it (and one written while the copy ran is among them).
QString copyImageToDrive(const QString& source, const QString& drive, quint64 device, quint64 inode,
                         UsbDetector::ResultFiles* resultsBefore = nullptr);
