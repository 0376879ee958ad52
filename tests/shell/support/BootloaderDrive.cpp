/*
 * Provides a temporary folder that tests fill and inspect as if it were the bootloader's drive,
 * and a Python child process that plays the bootloader on such a folder. The simulator's
 * constructor blocks until the script reports that it is ready. From then on the script's standard
 * output is gathered in one buffer, and the images it took are counted there. Problems are
 * reported as googletest failures, not as return values.
 */
#include "tests/shell/support/BootloaderDrive.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace vavtest {

BootloaderDrive::BootloaderDrive()
{
    // Fatal assertions cannot be used in a constructor, so a failure is recorded and construction
    // goes on.
    EXPECT_TRUE(dir_.isValid());
}

QString BootloaderDrive::path() const
{
    return dir_.path();
}

QString BootloaderDrive::filePath(const QString& name) const
{
    return QDir(dir_.path()).filePath(name);
}

void BootloaderDrive::write(const QString& name, const QByteArray& content) const
{
    // Opening truncates, so earlier content is replaced whole. The file is closed on return, and
    // only then can another process count on seeing all the bytes.
    QFile file(filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
    ASSERT_EQ(file.write(content), content.size());
}

void BootloaderDrive::remove(const QString& name) const
{
    ASSERT_TRUE(QFile::remove(filePath(name))) << name.toStdString();
}

QByteArray BootloaderDrive::read(const QString& name) const
{
    QFile file(filePath(name));
    // A missing file and an empty one both read as empty; exists() tells them apart.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool BootloaderDrive::exists(const QString& name) const
{
    return QFileInfo::exists(filePath(name));
}

void BootloaderDrive::setModified(const QString& name, const QDateTime& time) const
{
    QFile file(filePath(name));
    // Changing the time needs an open file. ReadWrite keeps the existing content, but creates the
    // file if it is missing.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
}

void BootloaderDrive::showArmband(const vav::FirmwareVersion& version) const
{
    // Left empty, because the address is in the file's name.
    write(QString::fromLatin1(kAddressFile), QByteArray());
    write(QStringLiteral("INFO.TXT"), info(version, kInfoMac));
}

QByteArray BootloaderDrive::info(const vav::FirmwareVersion& version, const char* mac)
{
    // Each arg() call fills the lowest-numbered marker left, so the calls must keep this order.
    return QStringLiteral("{\r\n  \"application\": {\r\n    \"version\": {\"major\": %1, \"minor\": %2, \"patch\": %3, "
                          "\"hardware_revision\": %4}\r\n  },\r\n  \"hardware\": {\"mac_address\": \"%5\"}\r\n}\r\n")
        .arg(version.major)
        .arg(version.minor)
        .arg(version.patch)
        .arg(version.hardwareRevision)
        .arg(QString::fromLatin1(mac))
        .toUtf8();
}

BootloaderSimulator::BootloaderSimulator(const QString& drive, const QString& image, Outcome outcome)
{
    // These words are the script's command-line argument and must match what it accepts.
    const char* outcomeName = outcome == Outcome::Flash                ? "flash"
                              : outcome == Outcome::Fail              ? "fail"
                              : outcome == Outcome::TakeWithoutResult ? "take"
                                                                      : "silent";
    // The script's errors go straight to the test's own stderr; its standard output stays readable
    // here.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QStringLiteral("/usr/bin/python3"),
                   {QStringLiteral(VAV_BOOTLOADER_SIMULATOR), drive, image, QString::fromLatin1(outcomeName)});
    EXPECT_TRUE(process_.waitForStarted(10000));
    // The line may arrive in pieces, so output is collected until it is complete. The wait returns
    // false after ten seconds without output or when the script ends, which stops the loop.
    while (!output_.contains("ready\n") && process_.waitForReadyRead(10000))
        output_ += process_.readAllStandardOutput();
    EXPECT_TRUE(output_.contains("ready\n")) << "the bootloader simulator did not start";
}

BootloaderSimulator::~BootloaderSimulator()
{
    process_.kill();
    // Waits for the killed process to be gone before its QProcess is destroyed.
    process_.waitForFinished(10000);
}

int BootloaderSimulator::imagesTaken()
{
    // Fetches what has arrived without blocking or needing an event loop. The buffer is never
    // cleared, so the count is a running total, and a line cut in two by a read counts once its
    // rest is in.
    process_.waitForReadyRead(0);
    output_ += process_.readAllStandardOutput();
    return output_.count("taken\n");
}

} // namespace vavtest
