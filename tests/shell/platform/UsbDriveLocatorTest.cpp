/*
 * Builds a throwaway imitation of sysfs and of the mount table in a temporary folder, points
 * SysfsUsbDriveLocator at both and compares the mount point it returns for a vendor and product
 * pair with the expected one. A table of cases drives one parameterized test: an internal disk
 * goes into the tree first, then the case's USB disks on ports counted from 1, then its mount
 * lines behind the system's own. An empty string is expected where no mount qualifies. Two plain
 * tests cover absent inputs and the machine the test runs on.
 */
#include "shell/platform/SysfsUsbDriveLocator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The device numbers tie the two inputs together: the same text goes into a "dev" file and into
// the third field of a mount line. A disk without partitions is mounted by its own number, a
// partitioned one by the number of a partition.
struct Disk {
    QString name;        // "sdb"
    QString vendor;      // as the kernel writes idVendor: lower-case hex
    QString product;
    QString device;      // "8:16"
    std::vector<std::pair<QString, QString>> partitions; // {"sdb1", "8:17"}
};

// A sysfs tree as the kernel lays it out: the block device deep under its USB
// device, and /class/block entries that are relative links into /devices.
class SysfsFixture {
public:
    // Made up front, since creating a link does not create the folder it goes into.
    SysfsFixture() { QDir(root()).mkpath(QStringLiteral("class/block")); }

    QString root() const { return dir.path() + QStringLiteral("/sys"); }
    QString mountInfo() const { return dir.path() + QStringLiteral("/mountinfo"); }

    // The port keeps the folders of several disks apart, so each disk in a tree needs its own; a
    // repeated port would overwrite the earlier disk's identity. Port 2 with sdc gives
    // 1-1.2/1-1.2:1.0/host2/target2:0:0/2:0:0:0/block/sdc below the hub.
    void addDisk(const Disk& disk, int port)
    {
        // A hub with an identity of its own sits above the armband's device.
        const QString hub = QStringLiteral("devices/pci0000:00/0000:00:14.0/usb1/1-1");
        // A search that climbs past the disk's own USB device would meet this identity instead of
        // the disk's.
        write(hub + QStringLiteral("/idVendor"), "1d6b\n");
        write(hub + QStringLiteral("/idProduct"), "0002\n");
        const QString usb = hub + QStringLiteral("/1-1.%1").arg(port);
        write(usb + QStringLiteral("/idVendor"), disk.vendor.toLatin1() + '\n');
        write(usb + QStringLiteral("/idProduct"), disk.product.toLatin1() + '\n');
        const QString block = usb + QStringLiteral("/1-1.%1:1.0/host%1/target%1:0:0/%1:0:0:0/block/").arg(port) + disk.name;
        write(block + QStringLiteral("/dev"), disk.device.toLatin1() + '\n');
        link(disk.name, block);
        for (const auto& partition : disk.partitions) {
            // A partition's folder lies inside its disk's, so the USB identity is reached by going
            // up through the disk.
            const QString folder = block + QLatin1Char('/') + partition.first;
            write(folder + QStringLiteral("/dev"), partition.second.toLatin1() + '\n');
            write(folder + QStringLiteral("/partition"), "1\n");
            link(partition.first, folder);
        }
    }

    // A disk on the PCI bus: no USB identity anywhere above it.
    void addInternalDisk()
    {
        // Its number 8:0 is the one mounted on /home in kSystemMounts, so a lookup that ignored
        // the identity would have a mounted disk to return by mistake.
        const QString block = QStringLiteral("devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda");
        write(block + QStringLiteral("/dev"), "8:0\n");
        link(QStringLiteral("sda"), block);
    }

    void setMountInfo(const QByteArray& text) const
    {
        QFile file(mountInfo());
        // A fatal assertion leaves only this helper; the calling test runs on, with the failure
        // recorded.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }

    QString find(uint vendor, uint product) const
    {
        // A new locator for each call, so a changed tree or mount table is read afresh.
        return SysfsUsbDriveLocator(root(), mountInfo()).findUsbDiskDrive(vendor, product);
    }

private:
    void write(const QString& relative, const QByteArray& text) const
    {
        const QString path = root() + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    void link(const QString& name, const QString& target) const
    {
        // The target is relative to the link's own folder: from class/block, two steps up lead to
        // the root, and from there into devices. Linking fails if the name is already there, so a
        // block name can be added once per fixture.
        ASSERT_TRUE(QFile::link(QStringLiteral("../../") + target, root() + QStringLiteral("/class/block/") + name));
    }

    QTemporaryDir dir;
};

// In each line the third field is the device number, the fourth the mounted folder within the file
// system and the fifth the mount point; optional fields run up to the lone dash. The last line
// ends with a newline so that a case's lines can be appended directly.
const QByteArray kSystemMounts =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "25 22 0:22 / /proc rw,nosuid shared:12 - proc proc rw\n"
    "30 22 8:0 / /home rw,relatime shared:3 - ext4 /dev/sda rw\n";

struct LocatorCase {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    std::vector<Disk> disks;
    QByteArray mounts;
    QString expected;
};

// googletest finds this overload by argument type; without it, a case would be printed as raw
// bytes.
void PrintTo(const LocatorCase& c, std::ostream* os)
{
    *os << c.name;
}

class UsbDriveLocatorCases : public ::testing::TestWithParam<LocatorCase> {};

TEST_P(UsbDriveLocatorCases, FindsTheMountPointOfTheDiskWithTheIdentity)
{
    const LocatorCase& c = GetParam();
    SysfsFixture sysfs;
    sysfs.addInternalDisk();
    int port = 1;
    for (const Disk& disk : c.disks)
        sysfs.addDisk(disk, port++);
    sysfs.setMountInfo(kSystemMounts + c.mounts);
    // The numbers have to match the text in the tree: 0x29FF is "29ff" and 0x0001 is "0001",
    // leading zeros included.
    EXPECT_EQ(sysfs.find(0x29FF, 0x0001), c.expected);
}

const Disk kSuperfloppy{QStringLiteral("sdb"), QStringLiteral("29ff"), QStringLiteral("0001"), QStringLiteral("8:16"), {}};
const Disk kPartitioned{QStringLiteral("sdb"), QStringLiteral("29ff"), QStringLiteral("0001"), QStringLiteral("8:16"),
                        {{QStringLiteral("sdb1"), QStringLiteral("8:17")}, {QStringLiteral("sdb2"), QStringLiteral("8:18")}}};
// Same name and device number as kSuperfloppy, so its mount line would match if the identity were
// not checked.
const Disk kOlderBootloader{QStringLiteral("sdb"), QStringLiteral("15a2"), QStringLiteral("0200"), QStringLiteral("8:16"), {}};
// Shares its identity with kSuperfloppy, which leaves two valid candidates when both are attached.
const Disk kSecondDrive{QStringLiteral("sdc"), QStringLiteral("29ff"), QStringLiteral("0001"), QStringLiteral("8:32"), {}};

// The partition case mounts only sdb2, so the search must go on past an unmounted sdb1. In the
// escape case the table holds a backslash and three octal digits: \040 stands for a space and \134
// for a backslash. Among the malformed lines, three carry the right device number but lack fields,
// the dash or a mount point (two spaces in a row), so a lenient parser would answer too early; the
// valid line comes last and has no newline.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, UsbDriveLocatorCases,
    ::testing::Values(
        LocatorCase{"superfloppy", {kSuperfloppy},
                    "40 22 8:16 / /media/u/VAVBOOT rw,nosuid shared:40 - vfat /dev/sdb rw\n",
                    QStringLiteral("/media/u/VAVBOOT")},
        LocatorCase{"partition", {kPartitioned},
                    "40 22 8:18 / /media/u/VAVBOOT rw,nosuid shared:40 - vfat /dev/sdb2 rw\n",
                    QStringLiteral("/media/u/VAVBOOT")},
        LocatorCase{"unmounted", {kPartitioned}, "", QString()},
        LocatorCase{"another_identity", {kOlderBootloader},
                    "40 22 8:16 / /media/u/OLD rw - vfat /dev/sdb rw\n", QString()},
        // The mount table lists sdc first; the block-device name decides.
        LocatorCase{"two_drives", {kSecondDrive, kSuperfloppy},
                    "41 22 8:32 / /media/u/SECOND rw - vfat /dev/sdc rw\n"
                    "40 22 8:16 / /media/u/FIRST rw - vfat /dev/sdb rw\n",
                    QStringLiteral("/media/u/FIRST")},
        LocatorCase{"octal_escapes", {kSuperfloppy},
                    "40 22 8:16 / /media/u/VAV\\040BOOT\\134x rw - vfat /dev/sdb rw\n",
                    QStringLiteral("/media/u/VAV BOOT\\x")},
        LocatorCase{"no_optional_fields", {kSuperfloppy},
                    "40 22 8:16 / /mnt/vav rw - vfat /dev/sdb rw\n", QStringLiteral("/mnt/vav")},
        LocatorCase{"several_optional_fields", {kSuperfloppy},
                    "40 22 8:16 / /mnt/vav rw shared:4 master:2 propagate_from:1 - vfat /dev/sdb rw\n",
                    QStringLiteral("/mnt/vav")},
        // A bind mount of a folder inside the disk is not its root.
        LocatorCase{"bind_mount_of_a_folder_first", {kSuperfloppy},
                    "39 22 8:16 /sub /mnt/elsewhere rw - vfat /dev/sdb rw\n"
                    "40 22 8:16 / /mnt/vav rw - vfat /dev/sdb rw\n",
                    QStringLiteral("/mnt/vav")},
        LocatorCase{"malformed_lines", {kSuperfloppy},
                    "garbage\n"
                    "\n"
                    "40 22 8:16 / /mnt/short\n"
                    "40 22 8:16 / /mnt/nodash rw shared:1 vfat /dev/sdb rw\n"
                    "40 22 8:16 /  rw - vfat /dev/sdb rw\n"
                    "40 22 8:16 / /mnt/vav rw - vfat /dev/sdb rw",
                    QStringLiteral("/mnt/vav")}),
    [](const ::testing::TestParamInfo<LocatorCase>& info) { return info.param.name; });

TEST(UsbDriveLocatorTest, MissingRootsFindNothing)
{
    SysfsFixture sysfs;
    sysfs.addDisk(kSuperfloppy, 1);
    sysfs.setMountInfo("40 22 8:16 / /mnt/vav rw - vfat /dev/sdb rw\n");
    // Shows that this tree and table do yield a drive, so the empty results below can come only
    // from the absent path.
    ASSERT_EQ(sysfs.find(0x29FF, 0x0001), QStringLiteral("/mnt/vav"));

    // One input is missing at a time, the other stays valid: first the sysfs root, then the mount
    // table.
    EXPECT_EQ(SysfsUsbDriveLocator(sysfs.root() + QStringLiteral("/absent"), sysfs.mountInfo()).findUsbDiskDrive(0x29FF, 0x0001),
              QString());
    EXPECT_EQ(SysfsUsbDriveLocator(sysfs.root(), sysfs.mountInfo() + QStringLiteral(".absent")).findUsbDiskDrive(0x29FF, 0x0001),
              QString());
}

// No fixture here: the result depends on the machine, and the test holds only where no drive with
// either identity is mounted.
TEST(UsbDriveLocatorTest, TheRealSystemHasNoBootloaderDrive)
{
    EXPECT_EQ(SysfsUsbDriveLocator().findUsbDiskDrive(0x29FF, 0x0001), QString());
    EXPECT_EQ(SysfsUsbDriveLocator().findUsbDiskDrive(0x15A2, 0x0200), QString());
}

} // namespace
