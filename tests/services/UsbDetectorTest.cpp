// The bootloader drive detector stepped through its polls over real
// temporary folders standing in for mounted drives.

#include "services/UsbDetector.h"
#include "services/platform/FixedUsbDriveLocator.h"
#include "tests/shell/support/BootloaderDrive.h"
#include "tests/services/CoreTestApp.h"
#include "tests/services/HeapInUse.h"

#include <QFile>
#include <QSignalSpy>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using vavtest::BootloaderDrive;
using namespace std::chrono_literals;

namespace {

const vav::FirmwareVersion kZero{};

class UsbDetectorTest : public ::testing::Test {
protected:
    void SetUp() override { coreTestApp(); }

    void plug() { locator.setDrive(UsbDetector::kVendorId, UsbDetector::kProductId, drive.path()); }
    void unplug() { locator.setDrive(UsbDetector::kVendorId, UsbDetector::kProductId, QString()); }

    BootloaderDrive drive;
    FixedUsbDriveLocator locator;
    UsbDetector detector{&locator};
    QSignalSpy changed{&detector, &UsbDetector::detectedUsbVavChanged};
    QSignalSpy succeeded{&detector, &UsbDetector::detectedFirmwareUpdateSuccessVav};
    QSignalSpy failed{&detector, &UsbDetector::detectedFirmwareUpdateFailureVav};
    QSignalSpy lost{&detector, &UsbDetector::lostFirmwareUpdateVav};
    QSignalSpy mismatch{&detector, &UsbDetector::detectedUsbFirmwareMismatch};
};

struct DriveCase {
    const char* name;
    std::map<QString, QByteArray> files;
    QString mac; // "" when no armband is announced
    vav::FirmwareVersion version;
};

void PrintTo(const DriveCase& c, std::ostream* os)
{
    *os << c.name;
}

class UsbDetectorDriveCases : public UsbDetectorTest, public ::testing::WithParamInterface<DriveCase> {};

TEST_P(UsbDetectorDriveCases, AnnouncesTheArmbandOfTheDrive)
{
    const DriveCase& c = GetParam();
    for (const auto& file : c.files)
        drive.write(file.first, file.second);
    plug();
    detector.detectUsbVav();
    detector.poll();

    EXPECT_EQ(detector.drivePath(), drive.path());
    if (c.mac.isEmpty()) {
        EXPECT_EQ(changed.count(), 0);
        EXPECT_FALSE(detector.hasDetectedUsbVav());
        return;
    }
    ASSERT_EQ(changed.count(), 1);
    EXPECT_TRUE(changed[0][0].toBool());
    EXPECT_EQ(changed[0][1].toString(), c.mac);
    EXPECT_EQ(changed[0][2].value<vav::FirmwareVersion>(), c.version);
    EXPECT_TRUE(detector.property("hasDetectedUsbVav").toBool());
}

const QByteArray kInfo = BootloaderDrive::info({1, 5, 19, 7}, BootloaderDrive::kInfoMac);
const QString kMac = QString::fromLatin1(BootloaderDrive::kAddressMac);

INSTANTIATE_TEST_SUITE_P(
    Drives, UsbDetectorDriveCases,
    ::testing::Values(
        DriveCase{"info_only", {{"INFO.TXT", kInfo}}, QString(), kZero},
        DriveCase{"address_and_info", {{"BAA467DY.AA", ""}, {"INFO.TXT", kInfo}}, kMac, {1, 5, 19, 7}},
        // vfat short names shown in lower case.
        DriveCase{"lower_case_names", {{"baa467dy.aa", ""}, {"info.txt", kInfo}}, kMac, {1, 5, 19, 7}},
        DriveCase{"mixed_case_address", {{"BAA467Dy.AA", ""}, {"INFO.TXT", kInfo}}, QString(), kZero},
        DriveCase{"digit_outside_the_alphabet", {{"BAA467D1.AA", ""}, {"INFO.TXT", kInfo}}, QString(), kZero},
        DriveCase{"address_too_large", {{"77777777.77", ""}, {"INFO.TXT", kInfo}}, QString(), kZero},
        DriveCase{"no_info", {{"BAA467DY.AA", ""}}, kMac, kZero},
        DriveCase{"no_hardware_revision",
                  {{"BAA467DY.AA", ""},
                   {"INFO.TXT", R"({"application":{"version":{"major":1,"minor":5,"patch":19}}})"}},
                  kMac, kZero},
        DriveCase{"negative_part",
                  {{"BAA467DY.AA", ""},
                   {"INFO.TXT",
                    R"({"application":{"version":{"major":1,"minor":-5,"patch":19,"hardware_revision":7}}})"}},
                  kMac, kZero},
        DriveCase{"info_over_lines",
                  {{"BAA467DY.AA", ""},
                   {"INFO.TXT", "{\"application\":\r\n{\"version\":\n{\"major\":2,\"minor\":0,\n\"patch\":1,"
                                "\"hardware_revision\":7}}}\n"}},
                  kMac, {2, 0, 1, 7}},
        DriveCase{"info_not_json", {{"BAA467DY.AA", ""}, {"INFO.TXT", "major=1 minor=5"}}, kMac, kZero},
        // Read as text: a byte that is not UTF-8 spoils only its own member.
        DriveCase{"byte_not_utf8_in_another_member",
                  {{"BAA467DY.AA", ""}, {"INFO.TXT", QByteArray("{\"label\": \"caf\xE9\",") + kInfo.mid(1)}},
                  kMac, {1, 5, 19, 7}},
        DriveCase{"repeated_member",
                  {{"BAA467DY.AA", ""}, {"INFO.TXT", QByteArray(R"({"r":{"":{}},"r":1,)") + kInfo.mid(1)}},
                  kMac, {1, 5, 19, 7}},
        DriveCase{"info_oversized",
                  {{"BAA467DY.AA", ""},
                   {"INFO.TXT", kInfo + QByteArray(UsbDetector::kMaxInfoBytes, ' ')}},
                  kMac, kZero}),
    [](const ::testing::TestParamInfo<DriveCase>& info) { return info.param.name; });

// The drive is read twice a second while it stays plugged in: a member
// repeated in its "INFO.TXT" must not cost memory each time.
TEST(BootloaderInfo, ARepeatedMemberLeaksNothing)
{
    const QByteArray info = QByteArray(R"({"r":{"":{}},"r":1,)") + kInfo.mid(1);
    vav::FirmwareVersion version;
    ASSERT_TRUE(bootloaderInfoVersion(parseBootloaderInfo(info), version));
    EXPECT_EQ(version, (vav::FirmwareVersion{1, 5, 19, 7}));
    EXPECT_EQ(bootloaderInfoMacAddress(parseBootloaderInfo(info)), QLatin1String(BootloaderDrive::kInfoMac));
    EXPECT_LT(vavtest::heapGrowth(20000, [&] { parseBootloaderInfo(info); }), 256 * 1024);
}

// A thread keeps swapping "INFO.TXT" for a FIFO and back while the detector
// polls, detecting and watching for a result: a FIFO that the listing showed
// as a file must never hold the main thread waiting for a writer. A poll held
// that long is let go by the thread (it opens the FIFO for writing), so that
// the test ends and says so.
TEST_F(UsbDetectorTest, AFifoSwappedInForInfoNeverHoldsThePoll)
{
    using Clock = std::chrono::steady_clock;
    drive.showArmband({1, 5, 19, 7});
    drive.write("SUCCESS.TXT", "");
    drive.write("regular", kInfo);
    const QByteArray info = QFile::encodeName(drive.filePath("INFO.TXT"));
    const QByteArray regular = QFile::encodeName(drive.filePath("regular"));
    const QByteArray fifo = QFile::encodeName(drive.filePath("fifo"));
    const QByteArray swap = QFile::encodeName(drive.filePath("swap"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0) << std::strerror(errno);

    std::atomic<bool> done{false};
    std::atomic<bool> held{false};
    std::atomic<Clock::rep> pollStarted{Clock::now().time_since_epoch().count()};
    std::thread swapper([&] {
        for (bool toFifo = true; !done; toFifo = !toFifo) {
            // Both stay where they are: "INFO.TXT" becomes another name of one.
            if (::link(toFifo ? fifo.constData() : regular.constData(), swap.constData()) == 0)
                ::rename(swap.constData(), info.constData());
            if (Clock::now() - Clock::time_point(Clock::duration(pollStarted.load())) > 5s) {
                held = true;
                const int writer = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (writer >= 0)
                    ::close(writer);
            }
        }
    });
    plug();
    detector.detectUsbVav();
    detector.startWatchingFirmwareUpdate();
    const auto end = Clock::now() + 2s;
    for (int i = 0; i < 5000 && Clock::now() < end && !held; ++i) {
        pollStarted = Clock::now().time_since_epoch().count();
        detector.poll();
    }
    done = true;
    swapper.join();
    EXPECT_FALSE(held) << "a poll waited on the FIFO";

    // The regular file back in place is read as before.
    ASSERT_EQ(::rename(regular.constData(), info.constData()), 0);
    detector.detectUsbVav();
    detector.poll();
    ASSERT_GE(changed.count(), 1);
    EXPECT_EQ(changed.last()[2].value<vav::FirmwareVersion>(), (vav::FirmwareVersion{1, 5, 19, 7}));
}

TEST_F(UsbDetectorTest, EachAppearanceIsAnnouncedOnceAndEachDepartureOnce)
{
    drive.write("BAA467DY.AA", "");
    drive.write("INFO.TXT", kInfo);
    detector.detectUsbVav();
    detector.poll();
    EXPECT_EQ(changed.count(), 0) << "no drive yet";
    EXPECT_EQ(detector.drivePath(), QString());

    plug();
    detector.poll();
    detector.poll();
    ASSERT_EQ(changed.count(), 1);

    // Starting detection again announces the drive that is still there.
    detector.detectUsbVav();
    detector.poll();
    ASSERT_EQ(changed.count(), 2);

    unplug();
    detector.poll();
    detector.poll();
    ASSERT_EQ(changed.count(), 3);
    EXPECT_FALSE(changed[2][0].toBool());
    EXPECT_EQ(changed[2][1].toString(), QString());
    EXPECT_EQ(changed[2][2].value<vav::FirmwareVersion>(), kZero);
    EXPECT_FALSE(detector.hasDetectedUsbVav());
    EXPECT_EQ(detector.drivePath(), QString());

    // Not detecting: nothing is looked at.
    detector.stopDetectingUsbVav();
    plug();
    detector.poll();
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(UsbDetectorTest, ANewArmbandNeverInheritsThePreviousOnesVersion)
{
    drive.write("BAA467DY.AA", "");
    drive.write("INFO.TXT", kInfo);
    plug();
    detector.detectUsbVav();
    detector.poll();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][2].value<vav::FirmwareVersion>(), (vav::FirmwareVersion{1, 5, 19, 7}));

    unplug();
    detector.poll();
    // Another armband whose drive has not shown "INFO.TXT" yet.
    drive.remove("INFO.TXT");
    drive.remove("BAA467DY.AA");
    drive.write("BAAAAAAA.AA", "");
    plug();
    detector.poll();
    ASSERT_EQ(changed.count(), 3);
    EXPECT_TRUE(changed[2][0].toBool());
    EXPECT_EQ(changed[2][1].toString(), QStringLiteral("00-00-00-00-00-01"));
    EXPECT_EQ(changed[2][2].value<vav::FirmwareVersion>(), kZero);
}

TEST_F(UsbDetectorTest, AnOlderBootloaderIsReportedOncePerAppearance)
{
    BootloaderDrive older;
    detector.detectUsbVav();
    for (int appearance = 0; appearance < 2; ++appearance) {
        locator.setDrive(UsbDetector::kOlderVendorId, UsbDetector::kOlderProductId, older.path());
        detector.poll();
        detector.poll();
        locator.setDrive(UsbDetector::kOlderVendorId, UsbDetector::kOlderProductId, QString());
        detector.poll();
    }
    ASSERT_EQ(mismatch.count(), 2);
    EXPECT_EQ(mismatch[1], (QList<QVariant>{0x15A2u, 0x0200u, 0x29FFu, 0x0001u}));
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(UsbDetectorTest, AResultIsReportedOnceTheImageIsTakenAndItsLossOnce)
{
    drive.write("INFO.TXT", kInfo);
    drive.write("file.hex", "image");
    drive.write("SUCCESS.TXT", "");
    drive.write("FFAILED.TXT", "");
    plug();
    detector.startWatchingFirmwareUpdate();
    detector.poll();
    EXPECT_EQ(succeeded.count() + failed.count(), 0) << "the image is still on the drive";

    drive.remove("file.hex");
    detector.poll();
    detector.poll();
    ASSERT_EQ(succeeded.count(), 1) << "success wins over failure";
    EXPECT_EQ(succeeded[0][0].toString(), QString::fromLatin1(BootloaderDrive::kInfoMac));
    EXPECT_EQ(failed.count(), 0);

    unplug();
    detector.poll();
    detector.poll();
    ASSERT_EQ(lost.count(), 1);
    EXPECT_EQ(lost[0][0].toString(), QString::fromLatin1(BootloaderDrive::kInfoMac));
    EXPECT_EQ(changed.count() + mismatch.count(), 0) << "watching alone does not detect";
}

TEST_F(UsbDetectorTest, ResultFilesAreNamedAsTheFileSystemShowsThem)
{
    drive.write("INFO.TXT", kInfo);
    drive.write("ffailed.txt", "");
    drive.write("OTHER.HEX", "image");
    plug();
    detector.startWatchingFirmwareUpdate();
    detector.poll();
    EXPECT_EQ(failed.count(), 0) << "an image of any name waits";
    drive.remove("OTHER.HEX");
    detector.poll();
    EXPECT_EQ(failed.count(), 1);

    // Gone from view, then back: reported again after watching restarts.
    drive.remove("ffailed.txt");
    detector.poll();
    EXPECT_EQ(lost.count(), 1);
    drive.write("ffailed.txt", "");
    detector.startWatchingFirmwareUpdate();
    detector.poll();
    EXPECT_EQ(failed.count(), 2);
}

TEST_F(UsbDetectorTest, AResultWithoutTheArmbandsAddressIsNotReported)
{
    drive.write("SUCCESS.TXT", "");
    plug();
    detector.startWatchingFirmwareUpdate();
    detector.poll();
    drive.write("INFO.TXT", R"({"hardware":{}})");
    detector.poll();
    EXPECT_EQ(succeeded.count(), 0);
    drive.write("INFO.TXT", kInfo);
    detector.poll();
    EXPECT_EQ(succeeded.count(), 1);
}

TEST_F(UsbDetectorTest, AResultLeftFromAnEarlierUpdateCountsOnlyOnceItChanges)
{
    drive.write("INFO.TXT", kInfo);
    drive.write("SUCCESS.TXT", "old");
    drive.setModified("SUCCESS.TXT", QDateTime::currentDateTime().addSecs(-3600));
    plug();
    detector.startWatchingFirmwareUpdate(UsbDetector::resultFiles(drive.path()));
    detector.poll();
    EXPECT_EQ(succeeded.count(), 0);
    EXPECT_EQ(lost.count(), 0);

    drive.write("SUCCESS.TXT", "new");
    detector.poll();
    EXPECT_EQ(succeeded.count(), 1);
}

TEST_F(UsbDetectorTest, TheTimerRunsOnlyWhileDetectingOrWatching)
{
    auto* timer = detector.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), 500);
    EXPECT_FALSE(timer->isActive());

    detector.detectUsbVav();
    EXPECT_TRUE(timer->isActive());
    detector.startWatchingFirmwareUpdate();
    detector.stopDetectingUsbVav();
    EXPECT_TRUE(timer->isActive()) << "still watching";
    detector.detectUsbVav();
    detector.stopWatchingFirmwareUpdate();
    EXPECT_TRUE(timer->isActive()) << "still detecting";
    detector.stopDetectingUsbVav();
    EXPECT_FALSE(timer->isActive());

    // The timer itself polls.
    detector.detectUsbVav();
    drive.write("BAA467DY.AA", "");
    plug();
    EXPECT_TRUE(changed.wait(5000));
}

// Detection that starts looks at once: an update asked for in the same
// click as the detection (the guide's "Update now") finds the drive.
TEST_F(UsbDetectorTest, DetectionThatStartsLooksAtOnce)
{
    drive.write("BAA467DY.AA", "");
    drive.write("INFO.TXT", kInfo);
    plug();
    QObject page;
    detector.detectUsbVav(&page);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(detector.drivePath(), drive.path());

    // Asking again while it runs leaves the looking to the timer.
    QObject tab;
    detector.detectUsbVav(&tab);
    EXPECT_EQ(changed.count(), 1);
}

struct ResultChangeCase {
    const char* name;
    QByteArray before;  // "" when there was no result file
    qint64 beforeMs;    // modification time, after kEpoch
    QByteArray after;   // "" when it has gone
    qint64 afterMs;
    bool counts;
};

// 2026-12-14 10:00:00 UTC, an even second.
const qint64 kEpoch = 1797242400000;

// FAT keeps times to 2 s: a result file written again within them keeps its
// time, and may show its change in its size alone.
TEST_F(UsbDetectorTest, AResultFileCountsWhenItAppearsOrChanges)
{
    const ResultChangeCase cases[] = {
        {"unchanged", "done\n", 12000, "done\n", 12000, false},
        {"written again 2 s later", "done\n", 12000, "done\n", 14000, true},
        {"another size in the same 2 s", "done\n", 12000, "failed\n", 12000, true},
        {"new", "", 0, "done\n", 12000, true},
        {"gone", "done\n", 12000, "", 0, false},
    };
    plug();
    drive.write("INFO.TXT", kInfo);
    for (const ResultChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (drive.exists("SUCCESS.TXT"))
            drive.remove("SUCCESS.TXT");
        if (!c.before.isEmpty()) {
            drive.write("SUCCESS.TXT", c.before);
            drive.setModified("SUCCESS.TXT", QDateTime::fromMSecsSinceEpoch(kEpoch + c.beforeMs, Qt::UTC));
        }
        detector.startWatchingFirmwareUpdate(UsbDetector::resultFiles(drive.path()));
        if (drive.exists("SUCCESS.TXT"))
            drive.remove("SUCCESS.TXT");
        if (!c.after.isEmpty()) {
            drive.write("SUCCESS.TXT", c.after);
            drive.setModified("SUCCESS.TXT", QDateTime::fromMSecsSinceEpoch(kEpoch + c.afterMs, Qt::UTC));
        }
        succeeded.clear();
        detector.poll();
        EXPECT_EQ(succeeded.count(), c.counts ? 1 : 0);
        detector.stopWatchingFirmwareUpdate();
    }
}

TEST_F(UsbDetectorTest, DetectionRunsWhileAnyOfItsRequestersWantsIt)
{
    auto* timer = detector.findChild<QTimer*>();
    ASSERT_NE(timer, nullptr);
    QObject guidePage;
    auto managerTab = std::make_unique<QObject>();

    // The guide asks (twice: asking again is the same request), then the
    // manager's tab comes and goes: the guide's detection goes on.
    detector.detectUsbVav(&guidePage);
    detector.detectUsbVav(&guidePage);
    detector.detectUsbVav(managerTab.get());
    detector.stopDetectingUsbVav(managerTab.get());
    EXPECT_TRUE(detector.isDetecting());
    EXPECT_TRUE(timer->isActive());
    drive.write("BAA467DY.AA", "");
    plug();
    detector.poll();
    EXPECT_EQ(changed.count(), 1) << "the guide still sees the drive";

    // A stop from one that never asked, or a second stop, stops nothing.
    detector.stopDetectingUsbVav(managerTab.get());
    detector.stopDetectingUsbVav();
    EXPECT_TRUE(detector.isDetecting());

    // The last request ends it; so does its requester going.
    detector.stopDetectingUsbVav(&guidePage);
    EXPECT_FALSE(detector.isDetecting());
    EXPECT_FALSE(timer->isActive());
    detector.detectUsbVav(managerTab.get());
    EXPECT_TRUE(timer->isActive());
    managerTab.reset();
    EXPECT_FALSE(detector.isDetecting());
    detector.poll();
    EXPECT_FALSE(timer->isActive());
}

} // namespace
