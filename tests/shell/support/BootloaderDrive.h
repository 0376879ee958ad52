#pragma once

#include "hub/vav/FirmwareVersion.h"

#include <QByteArray>
#include <QDateTime>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace vavtest {

// A temporary folder standing in for the mounted bootloader drive.
class BootloaderDrive {
public:
    // The armband of these fixtures, 0x00c0ffee0001, written both ways the
    // bootloader writes it: the address file's name decodes to the most
    // significant byte first, "INFO.TXT" lists the least significant first
    // (the stored MAC text).
    static constexpr const char* kAddressFile = "BAA467DY.AA";
    static constexpr const char* kAddressMac = "00-c0-ff-ee-00-01";
    static constexpr const char* kInfoMac = "01-00-ee-ff-c0-00";
    static constexpr quint64 kMac = 0x00c0ffee0001ull;

    BootloaderDrive();

    QString path() const;
    QString filePath(const QString& name) const;
    void write(const QString& name, const QByteArray& content) const;
    void remove(const QString& name) const;
    QByteArray read(const QString& name) const;
    bool exists(const QString& name) const;
    void setModified(const QString& name, const QDateTime& time) const;
    // The address file and "INFO.TXT" of the fixture armband.
    void showArmband(const vav::FirmwareVersion& version) const;

    // "INFO.TXT" as the bootloader writes it.
    static QByteArray info(const vav::FirmwareVersion& version, const char* mac);

private:
    QTemporaryDir dir_;
};

// A bootloader in a process of its own, watching a drive folder: once
// "file.hex" there is as long as the image it expects, it compares the two,
// removes the file and writes "SUCCESS.TXT" (same bytes) or "FFAILED.TXT";
// or, told to, it fails every image, takes it and writes no result, or
// stays silent.
class BootloaderSimulator {
public:
    enum class Outcome { Flash, Fail, TakeWithoutResult, Silent };

    // Returns once the simulator watches.
    BootloaderSimulator(const QString& drive, const QString& image, Outcome outcome);
    ~BootloaderSimulator();

    // How many images it has taken from the drive so far.
    int imagesTaken();

private:
    QProcess process_;
    QByteArray output_;
};

} // namespace vavtest
