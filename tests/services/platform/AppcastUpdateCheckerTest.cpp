/*
 * Runs the appcast checker and the Updater against a Python feed server on the loopback interface,
 * started once and shared by the cases. A case picks a server path, which selects the reply or
 * failure, and runs the Qt event loop until the answer arrives. The server reports its port and
 * the requested paths on standard output; takeRequests() reads them and empties the list, so a
 * test that counts requests must first drop earlier ones. Item parsing and the choice of the feed
 * address are also checked on their own.
 */
#include "bridge/services/ITrayNotifier.h"
#include "services/Updater.h"
#include "services/platform/AppcastUpdateChecker.h"
#include "tests/bridge/support/QtTestApp.h"
#include "tests/services/CoreTestApp.h"
#include "tests/support/ScopedEnv.h"

#include <QMessageBox>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

using bridgetest::eventually;
using vavtest::ScopedEnv;

namespace {

// The loopback feed server (appcast_server.py) for the whole test program.
class FeedServer {
public:
    // Blocks until the script has printed its port: a line "port 8080" makes port_ 8080. If the
    // start fails, or ten seconds pass without output, port_ stays 0, which SetUp() checks.
    FeedServer()
    {
        process_.setProgram(QStringLiteral("/usr/bin/python3"));
        process_.setArguments({QStringLiteral(VAV_APPCAST_SERVER)});
        // The script's error output goes straight to the test's own, so it can't mix with the
        // lines parsed here.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        if (!process_.waitForStarted(10000))
            return;
        while (port_ == 0 && process_.waitForReadyRead(10000)) {
            while (process_.canReadLine()) {
                const QByteArray line = process_.readLine().trimmed();
                if (line.startsWith("port "))
                    port_ = line.mid(5).toInt();
            }
        }
    }
    ~FeedServer()
    {
        process_.kill();
        // kill() only asks for the end; the wait lets the process finish before QProcess is
        // destroyed.
        process_.waitForFinished(5000);
    }

    int port() const { return port_; }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    QUrl url(const char* path) const { return QUrl(base() + QLatin1String(path)); }

    // Paths asked for since the last call.
    QStringList takeRequests()
    {
        // Events run here too, so a check in progress moves on while a test polls this. The short
        // wait then gives lines still in the pipe a chance to arrive.
        QCoreApplication::processEvents();
        process_.waitForReadyRead(50);
        QStringList paths;
        // Only whole lines are taken; a partly received one stays buffered for the next call. "GET
        // /newer" is returned as "/newer".
        while (process_.canReadLine()) {
            const QByteArray line = process_.readLine().trimmed();
            if (line.startsWith("GET "))
                paths.append(QString::fromUtf8(line.mid(4)));
        }
        return paths;
    }

private:
    QProcess process_;
    int port_ = 0;
};

FeedServer& server()
{
    // Must come before the static, which is built on the first call and starts its process at
    // once.
    coreTestApp();
    static FeedServer instance;
    return instance;
}

// Starts one check and runs the event loop until the callback has stored its answer. The callback
// refers to locals of this function, so it must not be called after the return.
UpdateCheckResult checkOnce(AppcastUpdateChecker& checker)
{
    std::optional<UpdateCheckResult> result;
    int calls = 0;
    checker.check([&](const UpdateCheckResult& r) {
        result = r;
        ++calls;
    });
    EXPECT_FALSE(result.has_value()) << "the answer must come from the event loop";
    EXPECT_TRUE(eventually([&] { return result.has_value(); }, std::chrono::seconds(20)));
    // One more round of events, so that a second call of the callback would show in the count.
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);
    return result.value_or(UpdateCheckResult());
}

class AppcastUpdateCheckerTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running against port 0.
    void SetUp() override { ASSERT_NE(server().port(), 0) << "the loopback feed server did not start"; }
};

TEST_F(AppcastUpdateCheckerTest, FeedsAndFailures)
{
    // An equal or older version is still a good answer here: the checker reports what the feed
    // offers, and the Updater decides whether that is news.
    const struct {
        const char* path;
        bool ok;
        const char* version;  // when ok
        const char* error;    // a part of the reason when not
    } rows[] = {
        {"/newer", true, "1.2.0", ""},
        {"/equal", true, "1.0.1", ""},
        {"/older", true, "1.0.0", ""},
        {"/unordered", true, "2.0.3", ""},
        {"/redirect-http", true, "1.2.0", ""},
        {"/badxml", false, "", "malformed"},
        {"/notrss", false, "", "not an RSS"},
        {"/empty", false, "", "malformed"},
        {"/missing", false, "", "could not be read"},
        {"/broken", false, "", "could not be read"},
        {"/javascript", false, "", "no valid item"},
        {"/redirect-file", false, "", ""}, // Qt refuses the file: scheme before we are asked
        {"/oversize", false, "", "too large"},
        {"/stall", false, "", "stalled"},
        // Asked for as it is, the feed came compressed anyway.
        {"/gzip", false, "", "encoded"},
        // A byte now and then: never a stall, yet the check ends.
        {"/drip", false, "", "no whole answer"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        // Small limits let the failing rows end soon: /stall runs into the 500 ms, /oversize into
        // the 1 MiB and /drip into the two seconds for the whole check.
        AppcastUpdateChecker checker(server().url(row.path), std::chrono::milliseconds(500), 1024 * 1024,
                                     std::chrono::seconds(2));
        const UpdateCheckResult result = checkOnce(checker);
        EXPECT_EQ(result.ok, row.ok) << result.error.toStdString();
        if (row.ok) {
            EXPECT_EQ(result.version, QString::fromLatin1(row.version));
            // The links end in the version, so this also shows that page and version come from the
            // same item.
            EXPECT_EQ(result.page, QUrl(QStringLiteral("https://downloads.example.test/") + QLatin1String(row.version)));
        } else {
            EXPECT_TRUE(result.error.contains(QLatin1String(row.error))) << result.error.toStdString();
        }
    }
    server().takeRequests();
}

TEST_F(AppcastUpdateCheckerTest, AppcastItemsAreReadWithoutANetwork)
{
    // A usable item needs an http or https link and a numeric version, from a sparkle:version
    // attribute or element. Blanks around the version are dropped, so ' 2.1 ' gives 2.1. The feeds
    // declare no sparkle namespace and must be read all the same.
    const struct {
        const char* xml;
        bool ok;
        const char* version;
    } rows[] = {
        {"<rss><channel><item><link>http://a.test/p</link><enclosure sparkle:version=' 2.1 '/></item></channel></rss>",
         true, "2.1"},
        {"<rss><channel><item><link>https://a.test/</link><sparkle:version>3</sparkle:version></item>"
         "<item><link>https://a.test/</link><enclosure sparkle:version='3.0.0'/></item></channel></rss>",
         true, "3"}, // equal versions: the first stays
        {"<rss><channel><item><link>ftp://a.test/</link><enclosure sparkle:version='4.0'/></item></channel></rss>",
         false, ""},
        {"<rss><channel><item><link>https://a.test/</link><enclosure sparkle:version='4.0beta'/></item></channel></rss>",
         false, ""},
        // Blanks and signs inside the number parts make no version.
        {"<rss><channel><item><link>https://a.test/</link><enclosure sparkle:version='1.10.\t3'/></item></channel></rss>",
         false, ""},
        {"<rss><channel><item><link>https://a.test/</link><sparkle:version>1.+2</sparkle:version></item></channel></rss>",
         false, ""},
        {"<rss><channel><item><link>https://a.test/</link></item></channel></rss>", false, ""},
        {"<rss><channel><item><link>https://a.test/</link><enclosure version='4.0'/></item></channel></rss>", false, ""},
        {"<rss><channel></channel></rss>", false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.xml);
        AppcastItem item;
        QString error;
        EXPECT_EQ(newestAppcastItem(QByteArray(row.xml), item, error), row.ok) << error.toStdString();
        if (row.ok) {
            EXPECT_EQ(item.version, QString::fromLatin1(row.version));
        }
    }
}

TEST_F(AppcastUpdateCheckerTest, FeedAddressFollowsTheServicesBaseAndTheStagingSwitch)
{
    {
        // Both variables are cleared for this block, so the caller's own environment can't change
        // the result.
        ScopedEnv base("VAV_CONNECT_SERVICES_URL", nullptr);
        ScopedEnv staging("VAV_CONNECT_CHECK_VERSION_ON_STAGING", nullptr);
        const QUrl production = AppcastUpdateChecker::updateFeedUrl();
        EXPECT_TRUE(production.host().endsWith(QLatin1String(".invalid")));
        EXPECT_EQ(production.path(), QStringLiteral("/connect_update"));
        {
            ScopedEnv on("VAV_CONNECT_CHECK_VERSION_ON_STAGING", "");
            const QUrl stagingFeed = AppcastUpdateChecker::updateFeedUrl();
            EXPECT_TRUE(stagingFeed.host().endsWith(QLatin1String(".invalid")));
            // The switch changes the host only; the path stays the same.
            EXPECT_NE(stagingFeed.host(), production.host());
            EXPECT_EQ(stagingFeed.path(), QStringLiteral("/connect_update"));
        }
        // Nothing leaves the machine: the placeholder host is never looked up.
        AppcastUpdateChecker checker(production);
        const UpdateCheckResult result = checkOnce(checker);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.error.contains(QLatin1String("placeholder"))) << result.error.toStdString();
    }
    {
        ScopedEnv malformed("VAV_CONNECT_SERVICES_URL", "ftp://127.0.0.1:1");
        // An unsupported scheme gives an empty address, not a fall back to the placeholder host.
        EXPECT_TRUE(AppcastUpdateChecker::updateFeedUrl().isEmpty());
    }
    // With or without a final slash, the base is joined to the path by exactly one.
    for (const char* https : {"https://127.0.0.1:8443", "https://127.0.0.1:8443/"}) {
        ScopedEnv base("VAV_CONNECT_SERVICES_URL", https);
        EXPECT_EQ(AppcastUpdateChecker::updateFeedUrl(), QUrl(QStringLiteral("https://127.0.0.1:8443/connect_update")));
    }
    // Once a services base is set, the staging switch makes no difference: both rounds ask for the
    // same path. The cast gives the list a single element type.
    for (const char* staging : {static_cast<const char*>(nullptr), "1"}) {
        SCOPED_TRACE(staging ? "staging" : "production");
        ScopedEnv base("VAV_CONNECT_SERVICES_URL", server().base().toUtf8().constData());
        ScopedEnv on("VAV_CONNECT_CHECK_VERSION_ON_STAGING", staging);
        // Without this, requests from earlier checks would break the exact comparison below.
        server().takeRequests();
        AppcastUpdateChecker checker(AppcastUpdateChecker::updateFeedUrl());
        const UpdateCheckResult result = checkOnce(checker);
        EXPECT_TRUE(result.ok) << result.error.toStdString();
        EXPECT_EQ(result.version, QStringLiteral("1.4.0"));
        EXPECT_EQ(server().takeRequests(), QStringList{QStringLiteral("/connect_update")});
    }
}

// Keeps the type and userInfo of a notice, as in "0 " followed by the page's address, and ignores
// the texts.
class RecordingNotifier : public ITrayNotifier {
public:
    void showNotification(int type, const QString&, const QString&, const QString&, const QString& userInfo) override
    {
        notices.append(QStringLiteral("%1 %2").arg(type).arg(userInfo));
    }
    QStringList notices;
};

TEST_F(AppcastUpdateCheckerTest, UpdaterOverTheLoopbackFeed)
{
    // Only a newer version raises a notice; failed automatic checks stay silent. The box text is
    // what a check asked for by the user shows.
    const struct {
        const char* path;
        QStringList notices;
        const char* box;
    } rows[] = {
        {"/newer", {QStringLiteral("0 https://downloads.example.test/1.2.0")}, "Version 1.2.0 is available"},
        {"/equal", {}, "You're up to date"},
        {"/older", {}, "You're up to date"},
        {"/javascript", {}, "Unable to check for updates"},
        {"/broken", {}, "Unable to check for updates"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        RecordingNotifier notifier;
        // The 50 ms make the automatic checks follow quickly. The notifier is declared first
        // because the Updater holds a pointer to it and must be destroyed before it.
        Updater updater(&notifier, std::make_unique<AppcastUpdateChecker>(server().url(row.path)),
                        std::chrono::milliseconds(50));
        // Several automatic checks: still one notice for the version.
        server().takeRequests();
        int requests = 0;
        // Each call empties the list, so the counts are added up across polls.
        ASSERT_TRUE(eventually([&] {
            requests += server().takeRequests().size();
            return requests >= 3;
        }));
        EXPECT_EQ(notifier.notices, row.notices);

        updater.checkForUpdatesWithUi();
        // The box opens only after the answer has come, and a fatal check is needed because the
        // next line dereferences the pointer.
        ASSERT_TRUE(eventually([&] { return updater.openBox() != nullptr; }));
        EXPECT_EQ(updater.openBox()->text(), QString::fromUtf8(row.box));
    }
    server().takeRequests();
}

} // namespace
