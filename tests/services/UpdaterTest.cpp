/*
 * Drives the updater through its automatic and manual checks with scripted answers in place of a
 * network. Automatic results arrive at a recording notifier, manual ones in a message box, and the
 * tests compare both channels. The fixture keeps a raw pointer to the checker that each updater
 * owns, which lets a test count checks or change the next answer while the updater lives. Nothing
 * is checked until the event loop runs, so most expectations wait through eventually().
 */
#include "bridge/services/ITrayNotifier.h"
#include "services/Updater.h"
#include "services/platform/ScriptedUpdateChecker.h"
#include "tests/bridge/support/QtTestApp.h"
#include "tests/services/CoreTestApp.h"
#include "tests/support/UrlRecorder.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using bridgetest::eventually;

namespace {

struct Notice {
    int type;
    QString title;
    QString message;
    QString userInfo;
};

// Keeps what it is shown in order of arrival, so tests can count notices and look into them; the
// fourth argument is dropped.
class RecordingNotifier : public ITrayNotifier {
public:
    void showNotification(int type, const QString& title, const QString& message, const QString&,
                          const QString& userInfo) override
    {
        notices.push_back({type, title, message, userInfo});
    }
    std::vector<Notice> notices;
};

UpdateCheckResult found(const char* version, const char* page = "https://downloads.example.test/vez-urezora")
{
    UpdateCheckResult result;
    result.ok = true;
    result.version = QString::fromLatin1(version);
    result.page = QUrl(QString::fromLatin1(page));
    return result;
}

// Sets only the error text; ok, version and page keep their defaults.
UpdateCheckResult failed()
{
    UpdateCheckResult result;
    result.error = QStringLiteral("the update feed answered with status 500");
    return result;
}

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override { coreTestApp(); }

    // An updater whose automatic checks come only when the test calls.
    std::unique_ptr<Updater> makeUpdater(UpdateCheckResult answer, std::chrono::milliseconds interval = std::chrono::hours(24))
    {
        auto checker = std::make_unique<ScriptedUpdateChecker>();
        checker->answer = std::move(answer);
        // Taken before the move empties the unique_ptr. It dangles once the updater is destroyed,
        // so tests use it only while their updater exists.
        checker_ = checker.get();
        return std::make_unique<Updater>(&notifier, std::move(checker), interval);
    }

    // Outlives the updater, which is a local of the test body and holds a pointer to this.
    RecordingNotifier notifier;
    ScriptedUpdateChecker* checker_ = nullptr;
};

TEST_F(UpdaterTest, ChecksOnceTheLoopRunsAndAgainEveryInterval)
{
    auto updater = makeUpdater(found("1.0.1"), std::chrono::milliseconds(30));
    EXPECT_EQ(checker_->checks, 0) << "no check inside the constructor";
    // The first check comes from the loop starting, so a count of three needs the interval to have
    // fired as well.
    EXPECT_TRUE(eventually([&] { return checker_->checks >= 3; }));
}

TEST_F(UpdaterTest, AutomaticCheckGivesOneNoticePerNewerVersion)
{
    const struct {
        const char* version;
        std::size_t notices;
    } rows[] = {
        {"1.0.2", 1}, {"1.1", 1}, {"2.0.0.7", 1}, {"1.0.1", 0}, {"1.0.1.0", 0}, {"1.0.0", 0}, {"0.9.9", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.version);
        notifier.notices.clear();
        auto updater = makeUpdater(found(row.version), std::chrono::milliseconds(20));
        // Four checks with the same answer show that repetition adds no second notice, and that
        // older or equal versions stay silent throughout.
        ASSERT_TRUE(eventually([&] { return checker_->checks >= 4; }));
        QCoreApplication::processEvents();
        ASSERT_EQ(notifier.notices.size(), row.notices);
        if (row.notices == 1) {
            EXPECT_EQ(notifier.notices[0].type, 0);
            EXPECT_EQ(notifier.notices[0].userInfo, QStringLiteral("https://downloads.example.test/vez-urezora"));
            EXPECT_TRUE(notifier.notices[0].message.contains(QString::fromLatin1(row.version)));
        }
    }
}

TEST_F(UpdaterTest, ANewerVersionStillGetsItsOwnNotice)
{
    auto updater = makeUpdater(found("1.1.0"), std::chrono::milliseconds(20));
    ASSERT_TRUE(eventually([&] { return notifier.notices.size() == 1; }));
    // Changes the answer under a running updater; its next timed check picks this up.
    checker_->answer = found("1.2.0", "https://downloads.example.test/1.2.0");
    ASSERT_TRUE(eventually([&] { return notifier.notices.size() == 2; }));
    // Counting from here, three more checks must pass without another notice, which shows that
    // 1.2.0 is also announced just once.
    const int checks = checker_->checks;
    ASSERT_TRUE(eventually([&] { return checker_->checks >= checks + 3; }));
    EXPECT_EQ(notifier.notices.size(), 2u);
    EXPECT_EQ(notifier.notices[1].userInfo, QStringLiteral("https://downloads.example.test/1.2.0"));
}

TEST_F(UpdaterTest, FailedAutomaticCheckShowsNothing)
{
    auto updater = makeUpdater(failed());
    // With the default interval of 24 hours only the starting check happens, so an exact count is
    // reliable here.
    ASSERT_TRUE(eventually([&] { return checker_->checks == 1; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(notifier.notices.empty());
    EXPECT_EQ(updater->openBox(), nullptr);
}

TEST_F(UpdaterTest, ManualCheckAnswersInABox)
{
    const struct {
        UpdateCheckResult answer;
        const char* text;
        bool download;
    } rows[] = {
        {found("1.0.1"), "You're up to date", false},
        {found("0.2"), "You're up to date", false},
        {found("1.3.0"), "Version 1.3.0 is available", true},
        {failed(), "Unable to check for updates", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto updater = makeUpdater(row.answer);
        // Lets the automatic check finish first. For 1.3.0 it leaves a notice of its own, which
        // the clear below removes, so that anything recorded afterwards would come from the manual
        // check.
        ASSERT_TRUE(eventually([&] { return checker_->checks == 1; }));
        notifier.notices.clear();
        updater->checkForUpdatesWithUi();
        ASSERT_TRUE(eventually([&] { return updater->openBox() != nullptr && updater->openBox()->isVisible(); }));
        QMessageBox* box = updater->openBox();
        EXPECT_EQ(box->text(), QString::fromUtf8(row.text));
        // The button is looked up by object name, and its absence is expected when there is
        // nothing to download, including after a failed check.
        const bool hasDownload = box->findChild<QAbstractButton*>(QStringLiteral("downloadButton")) != nullptr;
        EXPECT_EQ(hasDownload, row.download);
        EXPECT_TRUE(notifier.notices.empty()) << "a manual check answers in the box only";
    }
}

TEST_F(UpdaterTest, DownloadOpensTheReleasePageAndNothingElseHappens)
{
    // Must exist before the click, so that the URL is recorded.
    vavtest::UrlRecorder opened;
    auto updater = makeUpdater(found("3.0.0", "https://downloads.example.test/3.0.0"));
    ASSERT_TRUE(eventually([&] { return checker_->checks == 1; }));
    updater->checkForUpdatesWithUi();
    ASSERT_TRUE(eventually([&] { return updater->openBox() != nullptr; }));
    // Showing the box alone must open nothing; only the click does.
    EXPECT_TRUE(opened.urls.isEmpty());
    auto* download = updater->openBox()->findChild<QAbstractButton*>(QStringLiteral("downloadButton"));
    ASSERT_NE(download, nullptr);
    download->click();
    ASSERT_EQ(opened.urls.size(), 1);
    EXPECT_EQ(opened.urls[0], QUrl(QStringLiteral("https://downloads.example.test/3.0.0")));
    EXPECT_TRUE(eventually([&] { return updater->openBox() == nullptr; }));
}

TEST_F(UpdaterTest, DestroyedWhileACheckIsUnderwayIgnoresTheAnswer)
{
    auto updater = makeUpdater(found("9.0"));
    updater->checkForUpdatesWithUi();
    // The loop has not run since the request, so the updater goes away with its check unanswered.
    // Processing events afterwards gives any late delivery its chance to reach the notifier, or to
    // touch the destroyed object.
    updater.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(notifier.notices.empty());
}

} // namespace

