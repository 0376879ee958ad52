// The firmware updater against a bootloader simulator watching a temporary
// folder that stands in for the mounted bootloader drive, with a real
// firmware cache and a loopback server for the version monitor's requests.

#include "bridge/services/ITrayNotifier.h"
#include "bridge/hub/PumpHandoff.h"
#include "bridge/hub/VavValueText.h"
#include "services/FirmwareUpdater.h"
#include "services/PairedOrvs.h"
#include "services/UsbDetector.h"
#include "services/VersionMonitor.h"
#include "services/platform/FixedUsbDriveLocator.h"
#include "tests/services/CoreTestApp.h"
#include "tests/services/StoreTestSupport.h"
#include "tests/shell/support/BootloaderDrive.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ScopedEnv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>

#include <sys/mount.h>
#include <unistd.h>

using vavtest::BootloaderDrive;
using vavtest::BootloaderSimulator;
using namespace std::chrono_literals;

namespace {

// A small valid image of the fixture's newest firmware, 1.6.0.2.
const QByteArray kImage = ":0400000001020304F2\r\n:00000001FF\r\n";
const vav::FirmwareVersion kOld{1, 5, 19, 2};
const vav::FirmwareVersion kNew{1, 6, 0, 2};

class SilentNotifier : public ITrayNotifier {
public:
    void showNotification(int, const QString&, const QString&, const QString&, const QString&) override {}
};

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        QTest::qWait(10);
    return done();
}

// Keeps every thread of the global pool busy while it lives, so that the
// copy an update starts meanwhile waits for it to go.
class PoolHold {
public:
    PoolHold()
    {
        std::shared_future<void> released = release_.get_future().share();
        const int threads = QThreadPool::globalInstance()->maxThreadCount();
        for (int i = 0; i < threads; ++i) {
            // The pool's hand-off made visible to a sanitizer, as the updater does.
            pumphandoff::Emitting emitting;
            QThreadPool::globalInstance()->start([this, released] {
                pumphandoff::received();
                ++busy_;
                released.wait();
            });
        }
        EXPECT_TRUE(waitUntil([&] { return busy_ == threads; }));
    }
    ~PoolHold() { release_.set_value(); }

private:
    std::promise<void> release_;
    std::atomic<int> busy_{0};
};

class FirmwareUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        coreTestApp();
        storetest::freshSettings();
        ASSERT_TRUE(QDir().mkpath(cache()) && QDir().mkpath(builtIn()));
        writeFile(cache() + QStringLiteral("1.6.0.2.hex"), kImage);
        server.command("answer 500");
        monitor = std::make_unique<VersionMonitor>(&notifier, cache(), builtIn(), 5s);
        PairedOrvs::instance().addArmband(BootloaderDrive::kMac, kOld);
        drive.showArmband(kOld);
    }

    QString cache() const { return root.path() + QStringLiteral("/cache/"); }
    QString builtIn() const { return root.path() + QStringLiteral("/builtin/"); }
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    void plug(const QString& folder)
    {
        locator.setDrive(UsbDetector::kVendorId, UsbDetector::kProductId, folder);
    }
    // As the windows do: detection finds the drive before an update starts.
    void detect()
    {
        plug(drive.path());
        detector.detectUsbVav();
        detector.poll();
        ASSERT_EQ(detector.drivePath(), drive.path());
    }

    vav::FirmwareVersion storedVersion() const
    {
        vav::FirmwareVersion version;
        PairedOrvs::instance().firmwareVersion(BootloaderDrive::kMac, version);
        return version;
    }

    vavtest::LoopbackServer server;
    vavtest::ScopedEnv services{"VAV_CONNECT_SERVICES_URL", server.url().c_str()};
    QTemporaryDir root;
    SilentNotifier notifier;
    std::unique_ptr<VersionMonitor> monitor;
    BootloaderDrive drive;
    FixedUsbDriveLocator locator;
    UsbDetector detector{&locator};
};

// Which signals an updater sent, in order.
class Outcomes {
public:
    explicit Outcomes(FirmwareUpdater& updater)
    {
        QObject::connect(&updater, &FirmwareUpdater::isUpdatingChanged, [this] { sequence += "changed "; });
        QObject::connect(&updater, &FirmwareUpdater::updateSucceeded, [this] { sequence += "succeeded "; });
        QObject::connect(&updater, &FirmwareUpdater::updateFailed, [this] { sequence += "failed "; });
    }
    // Started and ended: isUpdatingChanged() twice.
    bool ended() const
    {
        const auto first = sequence.find("changed");
        return first != std::string::npos && sequence.find("changed", first + 1) != std::string::npos;
    }
    std::string sequence;
};

enum class Drive { Found, Gone, NeverDetected, Swapped };

struct OutcomeCase {
    const char* name;
    BootloaderSimulator::Outcome bootloader;
    std::function<void(FirmwareUpdaterTest&)> prepare; // before update()
    Drive driveState;
    bool started;
    const char* sequence; // signals in order; "" when update() refused
    std::chrono::milliseconds timeout;
    std::function<void(FirmwareUpdaterTest&)> check; // afterwards
};

void PrintTo(const OutcomeCase& c, std::ostream* os)
{
    *os << c.name;
}

class FirmwareUpdaterOutcomes : public FirmwareUpdaterTest, public ::testing::WithParamInterface<OutcomeCase> {
public:
    // Reaches the fixture from the table's functions.
    BootloaderDrive& bootloaderDrive() { return drive; }
    QString cacheFolder() const { return cache(); }
};

void nothing(FirmwareUpdaterTest&) {}

// What an earlier update left on the drive.
void leaveStaleSuccessFile(FirmwareUpdaterTest& t)
{
    auto& d = static_cast<FirmwareUpdaterOutcomes&>(t).bootloaderDrive();
    d.write("SUCCESS.TXT", "done\n");
    d.setModified("SUCCESS.TXT", QDateTime::currentDateTime().addSecs(-600));
}

TEST_P(FirmwareUpdaterOutcomes, EndsAsTheBootloaderSays)
{
    const OutcomeCase& c = GetParam();
    BootloaderSimulator bootloader(drive.path(), cache() + QStringLiteral("1.6.0.2.hex"), c.bootloader);
    c.prepare(*this);
    QTemporaryDir elsewhere;
    writeFile(elsewhere.path() + QStringLiteral("/notes.txt"), "mine");
    switch (c.driveState) {
    case Drive::Found: detect(); break;
    case Drive::Gone: detect(); plug(QString()); break;
    case Drive::NeverDetected: plug(drive.path()); break;
    case Drive::Swapped: detect(); plug(elsewhere.path()); break;
    }

    FirmwareUpdater updater(monitor.get(), &detector, c.timeout);
    Outcomes outcomes(updater);
    ASSERT_EQ(updater.update(), c.started);
    if (c.started) {
        EXPECT_TRUE(updater.isUpdating());
        EXPECT_TRUE(waitUntil([&] { return outcomes.ended(); }, 30s)) << outcomes.sequence;
    } else {
        QTest::qWait(200);
    }
    EXPECT_EQ(outcomes.sequence, c.sequence);
    EXPECT_FALSE(updater.isUpdating());
    EXPECT_FALSE(detector.isWatchingFirmwareUpdate());
    EXPECT_EQ(storedVersion(), std::string(c.sequence).find("succeeded") != std::string::npos ? kNew : kOld);
    EXPECT_EQ(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("notes.txt")});
    c.check(*this);
}

const char* const kSucceeded = "changed changed succeeded ";
const char* const kFailed = "changed changed failed ";

INSTANTIATE_TEST_SUITE_P(
    Table, FirmwareUpdaterOutcomes,
    ::testing::Values(
        OutcomeCase{"success", BootloaderSimulator::Outcome::Flash, nothing, Drive::Found, true, kSucceeded, 20s,
                    [](FirmwareUpdaterTest& t) {
                        auto& d = static_cast<FirmwareUpdaterOutcomes&>(t).bootloaderDrive();
                        EXPECT_TRUE(d.exists("SUCCESS.TXT"));
                        EXPECT_FALSE(d.exists("file.hex"));
                    }},
        OutcomeCase{"failure", BootloaderSimulator::Outcome::Fail, nothing, Drive::Found, true, kFailed, 20s, nothing},
        // The image reaches the drive whole, but no result ever comes.
        OutcomeCase{"silence", BootloaderSimulator::Outcome::Silent, nothing, Drive::Found, true, kFailed, 1500ms,
                    [](FirmwareUpdaterTest& t) {
                        // The copy may still be flushing when the short time-out ends the update.
                        auto& d = static_cast<FirmwareUpdaterOutcomes&>(t).bootloaderDrive();
                        EXPECT_TRUE(waitUntil([&] { return d.read("file.hex") == kImage; }));
                    }},
        // A result left by an earlier update is not this update's.
        OutcomeCase{"stale_success_file", BootloaderSimulator::Outcome::Silent,
                    leaveStaleSuccessFile,
                    Drive::Found, true, kFailed, 1500ms, nothing},
        OutcomeCase{"stale_success_file_then_a_new_result", BootloaderSimulator::Outcome::Flash,
                    leaveStaleSuccessFile,
                    Drive::Found, true, kSucceeded, 20s, nothing},
        // An image left on the drive is replaced, not flashed in place of
        // the new one (the simulator fails any other image).
        OutcomeCase{"leftover_image", BootloaderSimulator::Outcome::Flash,
                    [](FirmwareUpdaterTest& t) {
                        static_cast<FirmwareUpdaterOutcomes&>(t).bootloaderDrive().write("file.hex", "an older image");
                    },
                    Drive::Found, true, kSucceeded, 20s, nothing},
        OutcomeCase{"leftover_link_is_not_followed", BootloaderSimulator::Outcome::Flash,
                    [](FirmwareUpdaterTest& t) {
                        auto& d = static_cast<FirmwareUpdaterOutcomes&>(t).bootloaderDrive();
                        d.write("victim.txt", "keep");
                        ASSERT_TRUE(QFile::link(d.filePath("victim.txt"), d.filePath("file.hex")));
                    },
                    Drive::Found, true, kSucceeded, 20s,
                    [](FirmwareUpdaterTest& t) {
                        EXPECT_EQ(static_cast<FirmwareUpdaterOutcomes&>(t).bootloaderDrive().read("victim.txt"), "keep");
                    }},
        // The copy fails at once: the time-out is not waited for.
        OutcomeCase{"copy_fails", BootloaderSimulator::Outcome::Flash,
                    [](FirmwareUpdaterTest& t) {
                        auto& d = static_cast<FirmwareUpdaterOutcomes&>(t).bootloaderDrive();
                        ASSERT_TRUE(QDir(d.path()).mkpath(QStringLiteral("file.hex/inside")));
                    },
                    Drive::Found, true, kFailed, 600s, nothing},
        OutcomeCase{"empty_cache", BootloaderSimulator::Outcome::Flash,
                    [](FirmwareUpdaterTest& t) {
                        ASSERT_TRUE(QFile::remove(static_cast<FirmwareUpdaterOutcomes&>(t).cacheFolder() +
                                                  QStringLiteral("1.6.0.2.hex")));
                    },
                    Drive::Found, false, "", 20s, nothing},
        OutcomeCase{"drive_gone", BootloaderSimulator::Outcome::Flash, nothing, Drive::Gone, false, "", 20s, nothing},
        OutcomeCase{"drive_never_detected", BootloaderSimulator::Outcome::Flash, nothing, Drive::NeverDetected, false,
                    "", 20s, nothing},
        // Another folder is mounted where the drive was: nothing is written
        // anywhere (the fixture checks that folder).
        OutcomeCase{"mount_point_swapped", BootloaderSimulator::Outcome::Flash, nothing, Drive::Swapped, false, "",
                    20s,
                    [](FirmwareUpdaterTest& t) {
                        EXPECT_FALSE(static_cast<FirmwareUpdaterOutcomes&>(t).bootloaderDrive().exists("file.hex"));
                    }}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

TEST_F(FirmwareUpdaterTest, AReadOnlyDriveEndsInFailureAtOnce)
{
    // As root, permissions do not stop a write; the immutable flag does.
    const bool root = ::geteuid() == 0;
    ASSERT_TRUE(QFile::setPermissions(drive.path(), QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
    if (root && QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), drive.path()}) != 0)
        GTEST_SKIP() << "running as root without a way to make a folder read-only";
    struct Restore {
        QString path;
        bool root;
        ~Restore()
        {
            if (root)
                QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path});
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    } restore{drive.path(), root};

    detect();
    FirmwareUpdater updater(monitor.get(), &detector, 600s);
    Outcomes outcomes(updater);
    ASSERT_TRUE(updater.update());
    EXPECT_TRUE(waitUntil([&] { return outcomes.ended(); }));
    EXPECT_EQ(outcomes.sequence, kFailed);
    EXPECT_EQ(storedVersion(), kOld);
    EXPECT_FALSE(drive.exists("file.hex"));
}

// A result file that shows up while the image is still being copied (an
// earlier flash ending late, or another program) is no answer to this image,
// even once the bootloader has taken it.
TEST_F(FirmwareUpdaterTest, AResultWrittenWhileTheImageIsCopiedIsNotThisUpdatesResult)
{
    BootloaderSimulator bootloader(drive.path(), cache() + QStringLiteral("1.6.0.2.hex"),
                                   BootloaderSimulator::Outcome::TakeWithoutResult);
    detect();
    FirmwareUpdater updater(monitor.get(), &detector, 1500ms);
    Outcomes outcomes(updater);
    {
        PoolHold hold;
        ASSERT_TRUE(updater.update());
        drive.write("SUCCESS.TXT", "done\n");
    }
    EXPECT_TRUE(waitUntil([&] { return outcomes.ended(); }, 30s));
    EXPECT_EQ(outcomes.sequence, kFailed);
    EXPECT_TRUE(waitUntil([&] { return bootloader.imagesTaken() == 1; })) << "the image reached the drive";
    EXPECT_EQ(storedVersion(), kOld);
}

// Another file system mounted over the drive's folder after the drive was
// found gets no image: it is not the bootloader's.
TEST_F(FirmwareUpdaterTest, AFileSystemMountedOverTheDriveGetsNoImage)
{
    detect();
    const QByteArray folder = QFile::encodeName(drive.path());
    if (::mount("vav-test", folder.constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting a tmpfs is not allowed here (" << std::strerror(errno)
                     << "); it takes root with CAP_SYS_ADMIN";
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{folder};

    FirmwareUpdater updater(monitor.get(), &detector, 20s);
    Outcomes outcomes(updater);
    EXPECT_FALSE(updater.update());
    QTest::qWait(200);
    EXPECT_EQ(outcomes.sequence, "");
    EXPECT_EQ(QDir(drive.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(FirmwareUpdaterTest, ASecondUpdateIsRefusedWhileOneRuns)
{
    BootloaderSimulator bootloader(drive.path(), cache() + QStringLiteral("1.6.0.2.hex"),
                                   BootloaderSimulator::Outcome::Flash);
    detect();
    FirmwareUpdater updater(monitor.get(), &detector);
    Outcomes outcomes(updater);
    ASSERT_TRUE(updater.update());
    EXPECT_FALSE(updater.update());
    EXPECT_EQ(outcomes.sequence, "changed ");
    EXPECT_TRUE(waitUntil([&] { return outcomes.ended(); }));
    EXPECT_EQ(outcomes.sequence, kSucceeded);
    EXPECT_EQ(bootloader.imagesTaken(), 1);

    // Once it has ended, the next one may start.
    drive.showArmband(kNew);
    EXPECT_TRUE(updater.update());
    EXPECT_TRUE(waitUntil([&] { return outcomes.sequence.size() > std::strlen(kSucceeded) && !updater.isUpdating(); }));
    EXPECT_EQ(bootloader.imagesTaken(), 2);
}

TEST_F(FirmwareUpdaterTest, AResultReachesOnlyTheUpdaterThatStartedTheUpdate)
{
    BootloaderSimulator bootloader(drive.path(), cache() + QStringLiteral("1.6.0.2.hex"),
                                   BootloaderSimulator::Outcome::Flash);
    detect();
    FirmwareUpdater guide(monitor.get(), &detector);
    FirmwareUpdater manager(monitor.get(), &detector);
    Outcomes guideOutcomes(guide);
    Outcomes managerOutcomes(manager);

    ASSERT_TRUE(guide.update());
    EXPECT_FALSE(manager.update()) << "one update at a time on one drive";
    EXPECT_TRUE(waitUntil([&] { return guideOutcomes.ended(); }));
    EXPECT_EQ(guideOutcomes.sequence, kSucceeded);
    EXPECT_EQ(managerOutcomes.sequence, "");
    EXPECT_FALSE(manager.isUpdating());
}

TEST_F(FirmwareUpdaterTest, AnUpdaterGoneDuringItsCopyLeavesTheDetectorFree)
{
    detect();
    {
        FirmwareUpdater updater(monitor.get(), &detector);
        ASSERT_TRUE(updater.update());
    }
    QTest::qWait(200); // the copy's report arrives for an updater that is gone
    FirmwareUpdater next(monitor.get(), &detector, 20s);
    EXPECT_TRUE(next.update());
}

// Two version documents, read one start after the other: the first names a
// version far beyond any real one, the second 1.7.0. The second's image
// replaces the first's in the cache and is the one an update flashes; until
// the next document, the version it published bounds the cache.
TEST_F(FirmwareUpdaterTest, AVersionDocumentCannotPinTheCache)
{
    const QByteArray pinned = ":04000000090A0B0CD2\r\n:00000001FF\r\n";
    const QByteArray current = ":0400000005060708E2\r\n:00000001FF\r\n";
    const std::string url = server.url();
    server.answer("/pinned", vavtest::LoopbackServer::Answer::reply(200, pinned.toStdString()));
    server.answer("/current", vavtest::LoopbackServer::Answer::reply(200, current.toStdString()));
    const auto publish = [&](const std::string& version, const std::string& link) {
        server.answer("/downloads/versions",
                      vavtest::LoopbackServer::Answer::reply(
                          200, R"({"data":{"firmware":{"revD":{"currentVersion":")" + version +
                                   R"(","downloadLink":")" + url + link + R"("}}}})"));
    };
    const auto restart = [&] {
        monitor.reset();
        monitor = std::make_unique<VersionMonitor>(&notifier, cache(), builtIn(), 5s);
        QSignalSpy finished(monitor.get(), &VersionMonitor::versionCheckFinished);
        ASSERT_TRUE(finished.wait(30000));
    };
    const auto cached = [&] { return QDir(cache()).entryList(QDir::Files, QDir::Name); };

    publish("1.4294967295.0", "/pinned");
    restart();
    ASSERT_EQ(cached(), QStringList{QStringLiteral("1.4294967295.0.2.hex")});

    publish("1.7.0", "/current");
    restart();
    EXPECT_EQ(cached(), QStringList{QStringLiteral("1.7.0.2.hex")});
    {
        BootloaderSimulator bootloader(drive.path(), cache() + QStringLiteral("1.7.0.2.hex"),
                                       BootloaderSimulator::Outcome::Flash);
        detect();
        FirmwareUpdater updater(monitor.get(), &detector, 20s);
        Outcomes outcomes(updater);
        ASSERT_TRUE(updater.update());
        EXPECT_TRUE(waitUntil([&] { return outcomes.ended(); }));
        EXPECT_EQ(outcomes.sequence, kSucceeded) << "the simulator fails any image but 1.7.0's";
        EXPECT_EQ(storedVersion(), (vav::FirmwareVersion{1, 7, 0, 2}));
    }

    // The service cannot be reached after the next start: an image newer
    // than 1.7.0 found in the cache, however it came there, does not count.
    writeFile(cache() + QStringLiteral("1.9.0.2.hex"), pinned);
    server.answer("/downloads/versions", vavtest::LoopbackServer::Answer::reply(500));
    restart();
    EXPECT_EQ(cached(), QStringList{QStringLiteral("1.7.0.2.hex")});
    EXPECT_TRUE(FirmwareUpdater(monitor.get(), &detector).canUpdate(QString(), kNew));

    // A published version whose image is not in the cache (another major
    // is never downloaded) leaves nothing to flash: not the older image.
    publish("2.0.0", "/current");
    restart();
    EXPECT_EQ(cached(), QStringList{QStringLiteral("1.7.0.2.hex")});
    FirmwareUpdater updater(monitor.get(), &detector, 20s);
    EXPECT_FALSE(updater.canUpdate(QString(), kNew));
    EXPECT_FALSE(updater.update());
}

struct CanUpdateCase {
    const char* version;
    bool expected;
};

TEST_F(FirmwareUpdaterTest, CanUpdateOnlyToALaterImageOfTheSameHardwareRevision)
{
    FirmwareUpdater updater(monitor.get(), &detector);
    const CanUpdateCase cases[] = {
        {"1.5.0.0", false},  // hardware revision 0
        {"1.5.0.2", true},   {"1.5.19.2", true}, {"0.9.9.2", true},
        {"1.6.0.2", false},  // the same
        {"1.7.0.2", false},  {"2.0.0.2", false},
        {"1.5.19.7", false}, // another hardware revision
        {"1.5.0", false},    {"", false}, {"a.b.c.d", false},
    };
    for (const CanUpdateCase& c : cases) {
        EXPECT_EQ(updater.canUpdate(QStringLiteral("01-00-ee-ff-c0-00"), QString::fromLatin1(c.version)), c.expected)
            << c.version;
        vav::FirmwareVersion version;
        if (parseFirmwareVersion(version, QString::fromLatin1(c.version))) {
            EXPECT_EQ(updater.canUpdate(QString(), version), c.expected) << c.version;
        }
    }

    ASSERT_TRUE(QFile::remove(cache() + QStringLiteral("1.6.0.2.hex")));
    EXPECT_FALSE(updater.canUpdate(QString(), QStringLiteral("1.5.0.2"))) << "an empty cache offers nothing";
}

} // namespace
