// The version monitor against a real loopback HTTP server and real cache
// folders: what each version document and download leaves in the cache and
// the settings, the pruning and seeding of the cache, and the firmware
// notices.

#include "bridge/hub/QVav.h"
#include "bridge/hub/VavValueText.h"
#include "bridge/services/ITrayNotifier.h"
#include "bridge/services/SettingsGroup.h"
#include "services/IntelHex.h"
#include "services/VersionMonitor.h"
#include "tests/bridge/support/FakeVavDevice.h"
#include "tests/bridge/support/QtTestApp.h"
#include "tests/services/CoreTestApp.h"
#include "tests/services/HeapInUse.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ScopedEnv.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

using bridgetest::eventually;
using vavtest::LoopbackServer;
using vavtest::ScopedEnv;
using Answer = vavtest::LoopbackServer::Answer;
using namespace std::chrono_literals;

namespace {

// A small, valid image: one data record and the end record.
const char kImage[] = ":0400000001020304F2\r\n:00000001FF\r\n";

// Debug lines written while the object lives.
class DebugLines {
public:
    // The handler is a plain function pointer, so its lambda can capture nothing and finds the
    // collecting object through current(). That is why the pointer is set before the handler is
    // installed, and why only one object of this type may live at a time. Lines are collected and
    // not passed on to the previous handler, so the tests print them when an expectation fails.
    DebugLines()
    {
        current() = this;
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
            current()->lines.append(text);
        });
    }
    ~DebugLines()
    {
        // The reverse of the constructor: the old handler goes back first, so no later message
        // reaches the lambda once the pointer is null.
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    // Matches a part of one line, so a test can name the telling words and leave out details such
    // as an error text.
    bool contains(const QString& part) const
    {
        for (const QString& line : lines) {
            if (line.contains(part))
                return true;
        }
        return false;
    }
    QStringList lines;

private:
    static DebugLines*& current()
    {
        static DebugLines* instance = nullptr;
        return instance;
    }
    QtMessageHandler previous_ = nullptr;
};

// Stands in for the tray. Each notice becomes one string, so a test compares type, title, message,
// label and user info in a single step.
class RecordingNotifier : public ITrayNotifier {
public:
    void showNotification(int type, const QString& title, const QString& message, const QString& label,
                          const QString& userInfo) override
    {
        // The four texts go in with one arg() call, which replaces their places in a single pass.
        // Chained calls would also replace a marker such as %3 that a title happened to contain.
        notices.append(QStringLiteral("%1|%2|%3|%4|%5").arg(type).arg(title, message, label, userInfo));
    }
    QStringList notices;
};

// Reads through a fresh QSettings instead of asking the monitor, so it shows what was really
// stored. An entry that is not there comes back as an empty string.
QString storedLatest()
{
    QSettings settings;
    return withSettingsGroup(settings, QStringLiteral("latestVersions"),
                             [&] { return settings.value(QStringLiteral("revDFirmwareVersion")).toString(); });
}

// Puts the settings into a known state. The record of notices already given is erased along with
// the version, so a test that needs that record must write the version itself. An empty text
// leaves no version entry at all, not an empty one.
void setStoredLatest(const QString& text)
{
    QSettings settings;
    settings.remove(QStringLiteral("latestVersions"));
    settings.remove(QStringLiteral("firmwareVersionNotification"));
    if (!text.isEmpty())
        withSettingsGroup(settings, QStringLiteral("latestVersions"),
                          [&] { settings.setValue(QStringLiteral("revDFirmwareVersion"), text); });
}

// Creates missing parent folders, so a test can name a path in a cache it has just removed. The
// failed assertion ends only this helper, not the calling test. The data is flushed and the file
// closed when the QFile goes out of scope.
void writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(data);
}

QStringList filesIn(const QString& directory)
{
    // Sorted by name, so a whole listing can be compared with an expected list. Subfolders are
    // left out, and a missing folder gives an empty list.
    QStringList names = QDir(directory).entryList(QDir::Files, QDir::Name);
    return names;
}

// Builds a version document with a revC entry and a further member beside the revD entry, so a
// reader that picked the wrong branch would report 9.9.9. Version and link are pasted in unescaped
// and must not contain quotes or backslashes.
std::string document(const std::string& version, const std::string& link)
{
    return R"({"data":{"firmware":{"revD":{"currentVersion":")" + version + R"(","downloadLink":")" + link +
           R"("},"revC":{"currentVersion":"9.9.9"}}},"other":1})";
}

// A valid image of more than 4 MiB.
std::string oversizeImage()
{
    // Every record is valid: its bytes sum to 0x88 and the checksum 0x78 brings that to 0x100.
    // Size is thus the only ground for refusing the image. The loop stops at the first length
    // above the limit, at most one 44-byte line over it.
    std::string out;
    const std::string record = ":10000000000102030405060708090A0B0C0D0E0F78\n";
    while (out.size() <= std::size_t(VersionMonitor::kMaxImageBytes))
        out += record;
    return out + ":00000001FF\n";
}

// Gives each test its own cache and built-in folder under a temporary root. Both paths end in a
// slash because the tests append file names directly. Only the built-in folder is created here;
// making the cache is the monitor's own task. The settings are not under the root, so each test
// sets the stored version before it starts a monitor.
class VersionMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        coreTestApp();
        cache = root.path() + QStringLiteral("/cache/firmware/");
        builtIn = root.path() + QStringLiteral("/Resources/firmware/");
        QDir().mkpath(builtIn);
    }

    // Builds a monitor and waits for its first check to end.
    std::unique_ptr<VersionMonitor> started()
    {
        auto monitor = std::make_unique<VersionMonitor>(&notifier, cache, builtIn, 5s);
        // The spy is attached after construction, so this relies on the monitor reporting the end
        // of its check later, from the event loop, and not from inside its constructor.
        QSignalSpy finished(monitor.get(), &VersionMonitor::versionCheckFinished);
        // An expectation and not an assertion, since an assertion cannot return from a function
        // that has a result. After a timeout the test goes on with a monitor whose check may still
        // be running.
        EXPECT_TRUE(eventually([&] { return finished.count() == 1; }, 30s));
        return monitor;
    }

    QTemporaryDir root;
    QString cache;
    QString builtIn;
    // The monitor holds a pointer to this object. Monitors are locals of the tests, so they are
    // gone before the fixture's members are destroyed.
    RecordingNotifier notifier;
};

TEST_F(VersionMonitorTest, VersionDocumentsAndDownloads)
{
    LoopbackServer server;
    ScopedEnv base("VAV_CONNECT_SERVICES_URL", server.url().c_str());
    ScopedEnv staging("VAV_CONNECT_CHECK_VERSION_ON_STAGING", nullptr);
    // The base address is plain http, which is what lets the http image links in the table pass
    // the link check.
    const std::string url = server.url();
    server.answer("/image", Answer::reply(200, kImage));
    server.answer("/moved-to-html", Answer::redirect(302, url + "/page"));
    server.answer("/page", Answer::reply(200, "<html><body>Sign in to the network</body></html>"));
    server.answer("/bad-checksum", Answer::reply(200, ":0400000001020304F3\n:00000001FF\n"));
    server.answer("/no-end", Answer::reply(200, ":0400000001020304F2\n"));
    server.answer("/oversize", Answer::reply(200, oversizeImage()));
    // The body is a valid image, so only the status can make this download fail.
    server.answer("/gone", Answer::reply(404, kImage));
    server.answer("/moved-to-image", Answer::redirect(301, url + "/image"));

    const QStringList untouched{QStringLiteral("1.5.19.2.hex")};
    const QStringList downloaded{QStringLiteral("1.6.0.2.hex")};
    const struct {
        const char* name;
        Answer document;
        QStringList cache;
        const char* latest;
        const char* line; // a debug line expected, or ""
    } rows[] = {
        {"1.6.0", Answer::reply(200, document("1.6.0", url + "/image")), downloaded, "1.6.0.2", ""},
        // Each part is a decimal number, whatever its leading zeros.
        {"1.6.00000000000", Answer::reply(200, document("1.6.00000000000", url + "/image")), downloaded, "1.6.0.2",
         ""},
        {"a repeated member", Answer::reply(200, R"({"r":{"":{}},"r":1,)" + document("1.6.0", url + "/image").substr(1)),
         downloaded, "1.6.0.2", ""},
        {"1.6.0 through a redirect", Answer::reply(200, document("1.6.0", url + "/moved-to-image")), downloaded,
         "1.6.0.2", ""},
        {"2.0.0: another major", Answer::reply(200, document("2.0.0", url + "/image")), untouched, "2.0.0.2", ""},
        {"not newer than the cache", Answer::reply(200, document("1.5.19", url + "/image")), untouched, "1.5.19.2",
         ""},
        // The version published is the one to flash: a newer image goes.
        {"older than the cache", Answer::reply(200, document("1.5.3", url + "/image")),
         QStringList{QStringLiteral("1.5.3.2.hex")}, "1.5.3.2", ""},
        // A failed or unreadable check keeps what was known.
        {"1.6 (two parts)", Answer::reply(200, document("1.6", url + "/image")), untouched, "1.5.19.2",
         "Vav Rev D version could not be parsed."},
        {"1.6.x", Answer::reply(200, document("1.6.x", url + "/image")), untouched, "1.5.19.2",
         "Vav Rev D version could not be parsed."},
        {"a part over 32 bits", Answer::reply(200, document("1.6.0004294967296", url + "/image")), untouched,
         "1.5.19.2", "Vav Rev D version could not be parsed."},
        {"no path", Answer::reply(200, R"({"data":{"firmware":{}}})"), untouched, "1.5.19.2", "could not be parsed"},
        {"server error", Answer::reply(500, document("1.6.0", url + "/image")), untouched, "1.5.19.2",
         "version check failed"},
        {"server down", Answer::close(), untouched, "1.5.19.2", "version check failed"},
        // An image enters the cache only whole and valid; the version is
        // still the latest published.
        {"302 to HTML", Answer::reply(200, document("1.6.0", url + "/moved-to-html")), untouched, "1.6.0.2",
         "not an Intel HEX image"},
        {"HTML with 200", Answer::reply(200, document("1.6.0", url + "/page")), untouched, "1.6.0.2",
         "not an Intel HEX image"},
        {"bad checksum", Answer::reply(200, document("1.6.0", url + "/bad-checksum")), untouched, "1.6.0.2",
         "not an Intel HEX image"},
        {"no end record", Answer::reply(200, document("1.6.0", url + "/no-end")), untouched, "1.6.0.2",
         "not an Intel HEX image"},
        {"oversize", Answer::reply(200, document("1.6.0", url + "/oversize")), untouched, "1.6.0.2",
         "Firmware download failed"},
        {"404", Answer::reply(200, document("1.6.0", url + "/gone")), untouched, "1.6.0.2",
         "Firmware download failed"},
        {"ftp link", Answer::reply(200, document("1.6.0", "ftp://127.0.0.1/image")), untouched, "1.6.0.2",
         "link refused"},
        {"file link", Answer::reply(200, document("1.6.0", "file:///etc/hostname")), untouched, "1.6.0.2",
         "link refused"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The server is shared by all rows, but each starts from the same cache and settings, so
        // no result depends on the row before it.
        QDir(cache).removeRecursively();
        writeFile(cache + QStringLiteral("1.5.19.2.hex"), kImage);
        // As the last document read left it.
        setStoredLatest(QStringLiteral("1.5.19.2"));
        server.answer("/downloads/versions", row.document);
        // Declared before the monitor, so it catches lines written during construction and
        // outlives the monitor.
        DebugLines lines;
        auto monitor = started();
        EXPECT_EQ(filesIn(cache), row.cache);
        EXPECT_EQ(storedLatest(), QLatin1String(row.latest));
        // The settings and the monitor's own value must agree, whether the version came from the
        // document or was kept from before.
        EXPECT_EQ(formatFirmwareVersion(monitor->latestRevDVersion()), QLatin1String(row.latest));
        if (*row.line) {
            EXPECT_TRUE(lines.contains(QLatin1String(row.line))) << lines.lines.join(QLatin1Char('\n')).toStdString();
        }
        // A successful download must match the served image byte for byte, line ends included, and
        // must be the file the monitor offers for flashing.
        if (row.cache == downloaded) {
            QFile image(cache + downloaded[0]);
            ASSERT_TRUE(image.open(QIODevice::ReadOnly));
            EXPECT_EQ(image.readAll(), QByteArray(kImage));
            EXPECT_EQ(monitor->newestFirmwarePath().toStdString(), (cache + QStringLiteral("1.6.0.2.hex")).toStdString());
        }
        EXPECT_EQ(QDir(cache).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList()) << "no temporary left";
    }
}

// A server that answers a byte every half second ends the check at the
// deadline, whether it drips the version document or the image: the check
// fails, and what was known stays.
TEST_F(VersionMonitorTest, ADrippingServiceEndsTheCheckAtTheDeadline)
{
    LoopbackServer server;
    ScopedEnv base("VAV_CONNECT_SERVICES_URL", server.url().c_str());
    ScopedEnv staging("VAV_CONNECT_CHECK_VERSION_ON_STAGING", nullptr);
    const std::string url = server.url();
    // The image has 34 bytes, so at one byte every 500 ms it would need about 17 seconds, far more
    // than the deadline.
    server.answer("/image", Answer::dripping(kImage, 500ms));
    const struct {
        const char* name;
        Answer document;
        const char* latest;
        const char* line;
    } rows[] = {
        {"the document drips", Answer::dripping(document("1.6.0", url + "/image"), 500ms), "1.5.0.2",
         "version check failed"},
        {"the image drips", Answer::reply(200, document("1.6.0", url + "/image")), "1.6.0.2",
         "Firmware download failed"},
    };
    // The other time limit passed to the monitor is 30 s and the wait below ends after 4 s, so
    // only this deadline can end the check in time. A steady drip must not extend it.
    const auto deadline = 2s;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QDir(cache).removeRecursively();
        setStoredLatest(QStringLiteral("1.5.0.2"));
        server.answer("/downloads/versions", row.document);
        DebugLines lines;
        VersionMonitor monitor(&notifier, cache, builtIn, 30s, deadline);
        QSignalSpy finished(&monitor, &VersionMonitor::versionCheckFinished);
        EXPECT_TRUE(eventually([&] { return finished.count() == 1; }, 2 * deadline));
        EXPECT_EQ(storedLatest(), QLatin1String(row.latest));
        EXPECT_EQ(filesIn(cache), QStringList()) << "nothing cached";
        EXPECT_TRUE(lines.contains(QLatin1String(row.line))) << lines.lines.join(QLatin1Char('\n')).toStdString();
    }
}

// The document is read every day for as long as the program runs: a member
// repeated in it must not cost memory each time.
TEST(VersionDocument, ARepeatedMemberLeaksNothing)
{
    // Dropping the first character removes the document's opening brace, and the prefix supplies a
    // new one together with the member "r", first as an object and then as a number. The reader
    // has to replace a nested value with a plain one.
    const QByteArray text = QByteArray(R"({"r":{"":{}},"r":1,)") +
                            QByteArray::fromStdString(document("1.6.0", "https://example.com/i").substr(1));
    vav::FirmwareVersion version;
    QString link;
    ASSERT_TRUE(readRevDVersion(text, version, link));
    EXPECT_EQ(formatFirmwareVersion(version), "1.6.0.2");
    // The bound allows about 13 bytes for each of the 20000 reads, so even a 16-byte block lost
    // each time, 320000 bytes in all, would exceed it. The read above has already shown that this
    // text parses, so the loop does not merely measure an early failure.
    EXPECT_LT(vavtest::heapGrowth(20000, [&] { readRevDVersion(text, version, link); }), 256 * 1024);
}

TEST_F(VersionMonitorTest, StagingSwitchAndUnconfiguredServices)
{
    {
        LoopbackServer server;
        ScopedEnv base("VAV_CONNECT_SERVICES_URL", server.url().c_str());
        ScopedEnv staging("VAV_CONNECT_CHECK_VERSION_ON_STAGING", "1");
        server.answer("/downloads/versions", Answer::reply(200, document("2.1.0", "")));
        setStoredLatest(QString());
        DebugLines lines;
        started();
        EXPECT_TRUE(lines.contains(QStringLiteral("Checking for latest versions on staging.")));
        // The whole list is compared, so the document must be requested exactly once and nothing
        // else may be fetched.
        EXPECT_EQ(server.targets(), std::vector<std::string>{"/downloads/versions"});
        EXPECT_EQ(storedLatest(), QStringLiteral("2.1.0.2"));
    }
    // Without a services base nothing is looked up and nothing is lost.
    ScopedEnv base("VAV_CONNECT_SERVICES_URL", nullptr);
    setStoredLatest(QStringLiteral("1.5.3.2"));
    // With no check to supply a version, the value the monitor reports can only come from the
    // settings.
    auto monitor = started();
    EXPECT_EQ(storedLatest(), QStringLiteral("1.5.3.2"));
    EXPECT_EQ(formatFirmwareVersion(monitor->latestRevDVersion()), QStringLiteral("1.5.3.2"));
}

TEST_F(VersionMonitorTest, PruningAndSeedingKeepTheNewestImage)
{
    ScopedEnv base("VAV_CONNECT_SERVICES_URL", nullptr);
    setStoredLatest(QString());
    writeFile(cache + QStringLiteral("1.5.19.2.hex"), kImage);
    writeFile(cache + QStringLiteral("1.4.0.2.hex"), kImage);
    // Neither this name nor 1.5.hex consists of four numbers, so pruning must not take them for
    // images.
    writeFile(cache + QStringLiteral("notes.hex"), "left alone");
    writeFile(cache + QStringLiteral("1.5.hex"), "left alone");
    DebugLines lines;
    auto monitor = started();
    EXPECT_TRUE(lines.contains(QStringLiteral("Could not load cached Rev D Firmware Version.")));
    const QStringList files = filesIn(cache);
    EXPECT_TRUE(files.contains(QStringLiteral("notes.hex")));
    EXPECT_TRUE(files.contains(QStringLiteral("1.5.hex")));
    EXPECT_FALSE(files.contains(QStringLiteral("1.4.0.2.hex")));
    EXPECT_EQ(monitor->newestFirmwarePath().toStdString(), (cache + QStringLiteral("1.5.19.2.hex")).toStdString());
    // One version in two hardware revisions counts as one: one file stays.
    writeFile(cache + QStringLiteral("1.5.19.1.hex"), kImage);
    monitor->pruneFirmwareCache();
    // Only the count is checked; which of the two revisions stays is left open.
    EXPECT_EQ(filesIn(cache).filter(QStringLiteral("1.5.19.")).size(), 1);
    // An assignment alone would destroy the old monitor only after the new one had finished its
    // check, so both would be alive while the folders are rebuilt.
    monitor.reset();

    // Built-in images newer than the cache's newest are copied in; older ones
    // and other revisions are not.
    QDir(cache).removeRecursively();
    writeFile(cache + QStringLiteral("1.5.19.2.hex"), kImage);
    writeFile(builtIn + QStringLiteral("1.5.20.2.hex"), kImage);
    writeFile(builtIn + QStringLiteral("old/1.5.1.2.hex"), kImage);
    writeFile(builtIn + QStringLiteral("1.5.30.3.hex"), kImage);
    monitor = started();
    EXPECT_EQ(filesIn(cache), QStringList{QStringLiteral("1.5.20.2.hex")});
    EXPECT_EQ(monitor->newestFirmwarePath().toStdString(), (cache + QStringLiteral("1.5.20.2.hex")).toStdString());
    monitor.reset();

    // An empty cache names no image.
    QDir(cache).removeRecursively();
    // Removed as well, or the empty cache would be seeded from it.
    QDir(builtIn).removeRecursively();
    monitor = started();
    EXPECT_TRUE(QDir(cache).exists()) << "the cache is created";
    // With no image the path is still well formed but names a file that does not exist, so a
    // caller must check for the file before using it.
    EXPECT_EQ(monitor->newestFirmwarePath().toStdString(), (cache + QStringLiteral("0.0.0.0.hex")).toStdString());
}

TEST_F(VersionMonitorTest, OneNoticePerArmbandAndVersion)
{
    ScopedEnv base("VAV_CONNECT_SERVICES_URL", nullptr);
    const std::uint64_t mac = 0x00C0FFEE0001;
    // The notice carries the address as a decimal number, while the settings key below spells the
    // same address as six hex bytes, lowest first: 0x00C0FFEE0001 becomes 01-00-ee-ff-c0-00.
    const QString notice = QStringLiteral("1|Firmware Update|An update for your Vav armband is available.|Update|") +
                           QString::number(mac);
    QVav armband(nullptr, bridgetest::FakeVavDevice::make(mac), vav::FirmwareVersion{1, 5, 19, 2});

    setStoredLatest(QStringLiteral("1.6.0.2"));
    auto monitor = started();
    monitor->notifyFirmwareUpdateAvailable(armband);
    monitor->notifyFirmwareUpdateAvailable(armband);
    EXPECT_EQ(notifier.notices, QStringList{notice});
    {
        // What is remembered for an armband is the version announced, not just that a notice was
        // given. That lets a later version through.
        QSettings settings;
        EXPECT_EQ(withSettingsGroup(settings, QStringLiteral("firmwareVersionNotification"),
                                    [&] { return settings.value(QStringLiteral("01-00-ee-ff-c0-00")).toString(); }),
                  QStringLiteral("1.6.0.2"));
    }

    // A later version is announced again, once.
    {
        QSettings settings;
        // Written directly because setStoredLatest() would erase the record of the first notice,
        // and a second one would then prove nothing.
        withSettingsGroup(settings, QStringLiteral("latestVersions"),
                          [&] { settings.setValue(QStringLiteral("revDFirmwareVersion"), QStringLiteral("1.7.0.2")); });
    }
    monitor = started();
    monitor->notifyFirmwareUpdateAvailable(armband);
    monitor->notifyFirmwareUpdateAvailable(armband);
    EXPECT_EQ(notifier.notices, (QStringList{notice, notice}));

    // Another major, or an armband already as new: nothing.
    notifier.notices.clear();
    // This also clears the notice record, so the silence that follows comes from the versions and
    // not from an earlier notice: the armband has major 1, the published version major 2.
    setStoredLatest(QStringLiteral("2.0.0.2"));
    monitor = started();
    monitor->notifyFirmwareUpdateAvailable(armband);
    // Another address, with exactly the published version: equal is not newer, so there is nothing
    // to announce.
    QVav current(nullptr, bridgetest::FakeVavDevice::make(mac + 1), vav::FirmwareVersion{2, 0, 0, 2});
    monitor->notifyFirmwareUpdateAvailable(current);
    EXPECT_EQ(notifier.notices, QStringList());
}

// Services reached over https never send the image over plain http, where
// anyone on the way could swap it.
TEST(FirmwareLink, HttpsAlwaysPlainHttpOnlyBesidePlainHttpServices)
{
    // The second column tells whether the services themselves are reached over plain http. Only an
    // http link depends on it. The ftp and file links are tried with the more lenient setting and
    // are still refused, and https without a host is refused too.
    const struct {
        const char* link;
        bool plainServices;
        bool allowed;
    } rows[] = {
        {"https://downloads.example.org/fw.hex", false, true},
        {"https://downloads.example.org/fw.hex", true, true},
        {"http://downloads.example.org/fw.hex", false, false},
        {"http://127.0.0.1:8080/fw.hex", true, true},
        {"ftp://downloads.example.org/fw.hex", true, false},
        {"file:///etc/hostname", true, false},
        {"https:///fw.hex", false, false},
        {"", true, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(isAllowedFirmwareLink(QString::fromUtf8(row.link), row.plainServices), row.allowed)
            << row.link << " plain services: " << row.plainServices;
}

TEST(IntelHex, RecordsChecksumsAndTheEndRecord)
{
    // In a valid record all bytes, checksum included, sum to 0 modulo 256: 04+01+02+03+04 is 0x0E,
    // and F2 makes it 0x100. The records with type 6 and with data in the end record carry correct
    // checksums, so those rows fail for the reason noted and not for a wrong sum.
    const struct {
        const char* text;
        bool valid;
    } rows[] = {
        {":0400000001020304F2\n:00000001FF\n", true},
        {":0400000001020304F2\r\n:00000001FF", true},
        {":020000040800F2\n:0400000001020304f2\n:00000001FF\n\n", true}, // an address record, lower case
        {":0400000001020304F3\n:00000001FF\n", false},                    // checksum
        {":0400000001020304F2\n", false},                                 // no end record
        {":00000001FF\n", false},                                         // no data
        {":0400000001020304F2\n:00000001FF\n:0400000001020304F2\n", false}, // data after the end
        {":0400000001020304F2\n\n:00000001FF\n", false},                  // an empty line inside
        {":0500000001020304F2\n:00000001FF\n", false},                    // count against length
        {":0400000601020304EC\n:00000001FF\n", false},                    // record type 6
        {":0400000001020304F\n:00000001FF\n", false},                     // odd digits
        {"0400000001020304F2\n:00000001FF\n", false},                     // no colon
        {":04000000010203G4F2\n:00000001FF\n", false},
        {":0100000101FD\n:0400000001020304F2\n:00000001FF\n", false},    // an end record with data
        {"<html></html>", false},
        {"", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(isValidIntelHex(QByteArray(row.text)), row.valid);
    }
}

} // namespace
