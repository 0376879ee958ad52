#include "services/platform/SysfsUsbDriveLocator.h"
#include "tests/shell/support/SysfsTree.h"


#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include <sys/sysmacros.h>

namespace {

using Disk = vavtest::SysfsTree::Disk;

class SysfsFixture : public vavtest::SysfsTree {
public:
    QString find(uint vendor, uint product) const
    {
        return SysfsUsbDriveLocator(root(), mountInfo()).findUsbDiskDrive(vendor, product);
    }
};

const QByteArray kSystemMounts =
    "22 1 259:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw\n"
    "25 22 0:22 / /proc rw,nosuid shared:12 - proc proc rw\n"
    "30 22 8:0 / /home rw,relatime shared:3 - ext4 /dev/sda rw\n";

struct LocatorCase {
    const char* name;
    std::vector<Disk> disks;
    QByteArray mounts;
    QString expected;
    // The mounted file system's major:minor; 0:0 with no drive.
    std::pair<uint, uint> device;
};

void PrintTo(const LocatorCase& c, std::ostream* os)
{
    *os << c.name;
}

class UsbDriveLocatorCases : public ::testing::TestWithParam<LocatorCase> {};

TEST_P(UsbDriveLocatorCases, FindsTheMountPointOfTheDiskWithTheIdentity)
{
    const LocatorCase& c = GetParam();
    SysfsFixture sysfs;
    ASSERT_TRUE(sysfs.isValid());
    ASSERT_TRUE(sysfs.addInternalDisk(QStringLiteral("sda"), QStringLiteral("8:0")));
    int port = 1;
    for (const Disk& disk : c.disks)
        ASSERT_TRUE(sysfs.addUsbDisk(disk, port++));
    ASSERT_TRUE(sysfs.setMountInfo(kSystemMounts + c.mounts));
    EXPECT_EQ(sysfs.find(0x29FF, 0x0001), c.expected);
    const UsbDrive drive = SysfsUsbDriveLocator(sysfs.root(), sysfs.mountInfo()).findUsbDisk(0x29FF, 0x0001);
    EXPECT_EQ(drive.mountPoint, c.expected);
    EXPECT_EQ(drive.device, c.expected.isEmpty() ? 0u : quint64(makedev(c.device.first, c.device.second)));
}

const Disk kSuperfloppy{QStringLiteral("sdb"), QStringLiteral("29ff"), QStringLiteral("0001"), QStringLiteral("8:16"), {}};
const Disk kPartitioned{QStringLiteral("sdb"), QStringLiteral("29ff"), QStringLiteral("0001"), QStringLiteral("8:16"),
                        {{QStringLiteral("sdb1"), QStringLiteral("8:17")}, {QStringLiteral("sdb2"), QStringLiteral("8:18")}}};
const Disk kOlderBootloader{QStringLiteral("sdb"), QStringLiteral("15a2"), QStringLiteral("0200"), QStringLiteral("8:16"), {}};
const Disk kSecondDrive{QStringLiteral("sdc"), QStringLiteral("29ff"), QStringLiteral("0001"), QStringLiteral("8:32"), {}};

INSTANTIATE_TEST_SUITE_P(
    Fixtures, UsbDriveLocatorCases,
    ::testing::Values(
        LocatorCase{"superfloppy", {kSuperfloppy},
                    "40 22 8:16 / /media/u/VAVBOOT rw,nosuid shared:40 - vfat /dev/sdb rw\n",
                    QStringLiteral("/media/u/VAVBOOT"), {8, 16}},
        LocatorCase{"partition", {kPartitioned},
                    "40 22 8:18 / /media/u/VAVBOOT rw,nosuid shared:40 - vfat /dev/sdb2 rw\n",
                    QStringLiteral("/media/u/VAVBOOT"), {8, 18}},
        LocatorCase{"unmounted", {kPartitioned}, "", QString(), {0, 0}},
        LocatorCase{"another_identity", {kOlderBootloader},
                    "40 22 8:16 / /media/u/OLD rw - vfat /dev/sdb rw\n", QString(), {0, 0}},
        // The mount table lists sdc first; the block-device name decides.
        LocatorCase{"two_drives", {kSecondDrive, kSuperfloppy},
                    "41 22 8:32 / /media/u/SECOND rw - vfat /dev/sdc rw\n"
                    "40 22 8:16 / /media/u/FIRST rw - vfat /dev/sdb rw\n",
                    QStringLiteral("/media/u/FIRST"), {8, 16}},
        LocatorCase{"octal_escapes", {kSuperfloppy},
                    "40 22 8:16 / /media/u/VAV\\040BOOT\\134x rw - vfat /dev/sdb rw\n",
                    QStringLiteral("/media/u/VAV BOOT\\x"), {8, 16}},
        LocatorCase{"no_optional_fields", {kSuperfloppy},
                    "40 22 8:16 / /mnt/vav rw - vfat /dev/sdb rw\n", QStringLiteral("/mnt/vav"), {8, 16}},
        LocatorCase{"several_optional_fields", {kSuperfloppy},
                    "40 22 8:16 / /mnt/vav rw shared:4 master:2 propagate_from:1 - vfat /dev/sdb rw\n",
                    QStringLiteral("/mnt/vav"), {8, 16}},
        // A bind mount of a folder inside the disk is not its root.
        LocatorCase{"bind_mount_of_a_folder_first", {kSuperfloppy},
                    "39 22 8:16 /sub /mnt/elsewhere rw - vfat /dev/sdb rw\n"
                    "40 22 8:16 / /mnt/vav rw - vfat /dev/sdb rw\n",
                    QStringLiteral("/mnt/vav"), {8, 16}},
        // Something mounted over the drive's folder later hides it; the drive
        // is still where it was, with its own device number, so a writer can
        // tell the folder's file system is not the drive's.
        LocatorCase{"mounted_over", {kSuperfloppy},
                    "40 22 8:16 / /mnt/vav rw - vfat /dev/sdb rw\n"
                    "41 40 0:55 / /mnt/vav rw - tmpfs none rw\n",
                    QStringLiteral("/mnt/vav"), {8, 16}},
        LocatorCase{"malformed_lines", {kSuperfloppy},
                    "garbage\n"
                    "\n"
                    "40 22 8:16 / /mnt/short\n"
                    "40 22 8:16 / /mnt/nodash rw shared:1 vfat /dev/sdb rw\n"
                    "40 22 8:16 /  rw - vfat /dev/sdb rw\n"
                    "40 22 8:16 / /mnt/vav rw - vfat /dev/sdb rw",
                    QStringLiteral("/mnt/vav"), {8, 16}}),
    [](const ::testing::TestParamInfo<LocatorCase>& info) { return info.param.name; });

TEST(UsbDriveLocatorTest, MissingRootsFindNothing)
{
    SysfsFixture sysfs;
    ASSERT_TRUE(sysfs.addUsbDisk(kSuperfloppy, 1));
    ASSERT_TRUE(sysfs.setMountInfo("40 22 8:16 / /mnt/vav rw - vfat /dev/sdb rw\n"));
    ASSERT_EQ(sysfs.find(0x29FF, 0x0001), QStringLiteral("/mnt/vav"));

    EXPECT_EQ(SysfsUsbDriveLocator(sysfs.root() + QStringLiteral("/absent"), sysfs.mountInfo()).findUsbDiskDrive(0x29FF, 0x0001),
              QString());
    EXPECT_EQ(SysfsUsbDriveLocator(sysfs.root(), sysfs.mountInfo() + QStringLiteral(".absent")).findUsbDiskDrive(0x29FF, 0x0001),
              QString());
}

TEST(UsbDriveLocatorTest, OneWalkFindsEachIdentityAsASingleLookUpWould)
{
    SysfsFixture sysfs;
    ASSERT_TRUE(sysfs.addUsbDisk(kOlderBootloader, 1));
    ASSERT_TRUE(sysfs.addUsbDisk(kSecondDrive, 2));
    ASSERT_TRUE(sysfs.setMountInfo("40 22 8:16 / /media/u/OLD rw - vfat /dev/sdb rw\n"
                                   "41 22 8:32 / /media/u/VAVBOOT rw - vfat /dev/sdc rw\n"));
    const SysfsUsbDriveLocator locator(sysfs.root(), sysfs.mountInfo());
    EXPECT_EQ(locator.findUsbDiskDrives({{0x29FF, 0x0001}, {0x15A2, 0x0200}, {0x29FF, 0x0002}}),
              (std::vector<QString>{QStringLiteral("/media/u/VAVBOOT"), QStringLiteral("/media/u/OLD"), QString()}));
    EXPECT_EQ(locator.findUsbDiskDrive(0x15A2, 0x0200), QStringLiteral("/media/u/OLD"));
}

} // namespace
