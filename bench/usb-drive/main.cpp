// bench-usb-drive: the time of one UsbDetector tick with all three polls on
// (armband drive, update result, older bootloader), on the main thread as
// the 500 ms timer runs it. Two settings: this machine's /sys and mount
// table, and a fixture of 200 block devices (150 internal disks, 49 USB
// disks of other identities, and the bootloader drive with a partition,
// mounted on a folder that shows an armband and a result file) with a mount
// table of as many lines. Target: under 2 ms a tick.
//
// Usage: bench-usb-drive [ticks, default 500]

#include "bench/BenchHelp.h"
#include "services/UsbDetector.h"
#include "services/platform/SysfsUsbDriveLocator.h"
#include "tests/shell/support/SysfsTree.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Runs one setting and prints one line for it. `ticks` must be above zero, which main checks: with
// no samples the mean would divide by zero and the percentile lookups would read an empty vector.
void measure(const char* setting, const IUsbDriveLocator& locator, int ticks)
{
    UsbDetector detector(&locator);
    // Both watches go on before the first poll, so the warm-up and the timed ticks all run with
    // the same work enabled.
    detector.detectUsbVav();
    detector.startWatchingFirmwareUpdate();
    detector.poll(); // warm: the first tick announces
    std::vector<double> micros;
    micros.reserve(std::size_t(ticks));
    for (int i = 0; i < ticks; ++i) {
        const auto start = std::chrono::steady_clock::now();
        detector.poll();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    // The percentile lookups and back() below rely on ascending order. With 500 samples, p50 reads
    // index 250, p99 reads index 500 * 99 / 100 = 495, and back() is the maximum.
    std::sort(micros.begin(), micros.end());
    double sum = 0;
    for (double m : micros)
        sum += m;
    std::printf("%-22s ticks %d  mean %8.1f us  p50 %8.1f us  p99 %8.1f us  max %8.1f us  drive %s\n", setting, ticks,
                sum / ticks, micros[micros.size() / 2], micros[micros.size() * 99 / 100], micros.back(),
                detector.drivePath().isEmpty() ? "none" : "found");
}

// Fills the fake tree and builds a matching mount table in the same pass, so each disk added also
// gets a mount line. Gives up with false at the first disk the tree refuses; the table is only
// handed over at the end.
bool buildFixture(vavtest::SysfsTree& tree, const QString& mountPoint)
{
    QByteArray mounts = "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n";
    int minor = 0;
    for (int i = 0; i < 150; ++i, minor += 16) {
        // Two letters count in base 26: disk 0 is sdaa, disk 26 is sdba and disk 149 is sdft, so
        // the names stay distinct.
        const QString name = QStringLiteral("sd%1%2").arg(QChar('a' + i / 26)).arg(QChar('a' + i % 26));
        const QString device = QStringLiteral("8:%1").arg(minor);
        if (!tree.addInternalDisk(name, device))
            return false;
        mounts += QStringLiteral("%1 22 %2 / /srv/disk%1 rw,relatime shared:%1 - ext4 /dev/%3 rw\n")
                      .arg(100 + i)
                      .arg(device, name)
                      .toUtf8();
    }
    for (int i = 0; i < 49; ++i, minor += 16) {
        const QString name = QStringLiteral("sdz%1").arg(QChar('a' + i % 26)) + (i >= 26 ? QStringLiteral("x") : QString());
        // The product id is four hex digits counting up from 5500, so disk 48 gets 5530. None of
        // these vendor and product pairs equals the bootloader's 29ff and 0001 below.
        const vavtest::SysfsTree::Disk disk{name, QStringLiteral("0781"), QStringLiteral("%1").arg(0x5500 + i, 4, 16, QChar('0')),
                                            QStringLiteral("65:%1").arg(minor % 256), {}};
        if (!tree.addUsbDisk(disk, i + 1))
            return false;
        mounts += QStringLiteral("%1 22 65:%2 / /media/u/STICK%3 rw,nosuid - vfat /dev/%4 rw\n")
                      .arg(300 + i)
                      .arg(minor % 256)
                      .arg(i)
                      .arg(name)
                      .toUtf8();
    }
    const vavtest::SysfsTree::Disk bootloader{QStringLiteral("sdy"), QStringLiteral("29ff"), QStringLiteral("0001"),
                                              QStringLiteral("66:0"), {{QStringLiteral("sdy1"), QStringLiteral("66:1")}}};
    if (!tree.addUsbDisk(bootloader, 60))
        return false;
    // The mount line carries 66:1, the number of partition sdy1, not the 66:0 of the whole disk.
    // The two must stay in step for the mount folder to be traced back to this drive.
    mounts += "400 22 66:1 / " + QFile::encodeName(mountPoint) + " rw,nosuid shared:400 - vfat /dev/sdy1 rw\n";
    return tree.setMountInfo(mounts);
}

// True only if the whole content was accepted. Empty content also passes, since writing nothing
// returns 0, and opening has already created the file.
bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

int main(int argc, char** argv)
{
    if (vavbench::answeredHelp(argc, argv,
        "usage: bench-usb-drive [ticks]\n"
        "  ticks   detector ticks measured per setting (default 500)\n"
        "  --help  print this and exit\n"))
        return 0;
    // atoi gives 0 for text that is not a number, so such an argument ends in the usage message
    // and exit code 2, like zero or a negative count.
    const int ticks = argc > 1 ? std::atoi(argv[1]) : 500;
    if (ticks <= 0) {
        std::fprintf(stderr, "usage: bench-usb-drive [ticks]\n");
        return 2;
    }
    QCoreApplication app(argc, argv);

    // The temporary locator lives until this full statement ends, so the pointer the detector
    // keeps inside measure stays valid for its whole life.
    measure("real /sys", SysfsUsbDriveLocator(), ticks);

    QTemporaryDir drive;
    vavtest::SysfsTree tree;
    // The order matters: both temporary folders are checked before anything is written into them,
    // and the first failure skips the rest.
    if (!drive.isValid() || !tree.isValid() || !buildFixture(tree, drive.path()) ||
        !writeFile(drive.path() + QStringLiteral("/BAA467DY.AA"), {}) ||
        !writeFile(drive.path() + QStringLiteral("/SUCCESS.TXT"), "done\n") ||
        !writeFile(drive.path() + QStringLiteral("/INFO.TXT"),
                   R"({"application":{"version":{"major":1,"minor":5,"patch":19,"hardware_revision":7}},)"
                   R"("hardware":{"mac_address":"01-00-ee-ff-c0-00"}})")) {
        std::fprintf(stderr, "bench-usb-drive: cannot build the fixture\n");
        return 1;
    }
    measure("fixture, 200 devices", SysfsUsbDriveLocator(tree.root(), tree.mountInfo()), ticks);
    // The target is only printed for comparison; a slower run still exits with 0.
    std::printf("target: under 2000 us a tick (it runs on the main thread every 500 ms)\n");
    return 0;
}
