/*
 * Checks what the stored application version makes the version check do, and how version text is
 * parsed. Each migration case plants a version and an armband name, runs the check with three
 * counting callbacks, and reads the settings back. Text that is no version parses to 0.0.0, and
 * the cases expect it to be handled like a missing key.
 */
#include "shell/NewSyncWarningPresenter.h"
#include "tests/services/StoreTestSupport.h"

#include <QCoreApplication>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

// What one run of the check did.
struct Effects {
    bool vavNameKept = false;
    int reloads = 0;
    int scriptLoads = 0;
    int startAtLogins = 0;
    QVariant shouldShowNewSyncWarning;
    QString storedVersion;
};

struct MigrationCase {
    const char* stored; // nullptr: no key at all
    bool vavNameKept;
    int reloads;
    int scriptLoads;
    int startAtLogins;
    QVariant shouldShowNewSyncWarning; // invalid: left as it was (absent)
};

Effects runCheck(const char* stored)
{
    storetest::freshSettings();
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.1"));
    {
        // Leaving this scope destroys the writer, which flushes both keys before the check runs.
        QSettings settings;
        // A null pointer leaves the key out, while "" stores an empty value; the table tries both.
        if (stored)
            settings.setValue("applicationVersion", QString::fromUtf8(stored));
        settings.setValue("vavName/1234", "old name");
    }
    Effects effects;
    NewSyncWarningPresenter::runStoredVersionCheck({[&] { ++effects.reloads; }, [&] { ++effects.scriptLoads; },
                                                    [&] { ++effects.startAtLogins; }});
    QSettings settings;
    effects.vavNameKept = settings.contains("vavName/1234");
    effects.shouldShowNewSyncWarning = settings.value("shouldShowNewSyncWarning");
    effects.storedVersion = settings.value("applicationVersion").toString();
    return effects;
}

TEST(StoredVersionCheck, BringsEachEarlierVersionUpToThisOne)
{
    // value() returns an invalid QVariant for a missing key, so this matches only when the check
    // wrote nothing, which is different from a stored false.
    const QVariant absent;
    const MigrationCase cases[] = {
        // A fresh installation, or text that is no version: never warned
        // about the new sync, start at login on, the built-in connectors in.
        {nullptr, true, 0, 1, 1, false},
        {"", true, 0, 1, 1, false},
        {"0.0.0", true, 0, 1, 1, false},
        {"1.0", true, 0, 1, 1, false},
        {"1.0.1.0", true, 0, 1, 1, false},
        {"a.b.c", true, 0, 1, 1, false},
        {"1.-0.1", true, 0, 1, 1, false},
        {" 1.0.1", true, 0, 1, 1, false},
        // Versions before 0.5 kept armband names elsewhere; before 0.7 the
        // connectors were loaded differently; before 0.2 nothing started at
        // login.
        {"0.1.9", false, 1, 1, 1, absent},
        {"0.4.0", false, 1, 1, 0, absent},
        {"0.6.3", true, 1, 1, 0, absent},
        {"0.7.0", true, 0, 0, 0, absent},
        // This version, and a later one (going back), need nothing.
        {"1.0.1", true, 0, 0, 0, absent},
        {"2.0.0", true, 0, 0, 0, absent},
    };
    // For example, 0.4.0 is below 0.5 and 0.7 but not 0.2: the armband name goes, one reload and
    // one script load are counted, and no start at login.
    for (const MigrationCase& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(no key)");
        const Effects effects = runCheck(c.stored);
        EXPECT_EQ(effects.vavNameKept, c.vavNameKept);
        EXPECT_EQ(effects.reloads, c.reloads);
        EXPECT_EQ(effects.scriptLoads, c.scriptLoads);
        EXPECT_EQ(effects.startAtLogins, c.startAtLogins);
        EXPECT_EQ(effects.shouldShowNewSyncWarning, c.shouldShowNewSyncWarning);
        // The running version is stored in every case, even over the later 2.0.0.
        EXPECT_EQ(effects.storedVersion, QStringLiteral("1.0.1"));
    }
}

TEST(StoredVersionCheck, RunsOncePerUpgrade)
{
    Effects first = runCheck("0.1.9");
    EXPECT_EQ(first.reloads, 1);
    // The settings are not reset here, so this second check starts from the 1.0.1 that the first
    // one stored, and no callback may run.
    int reloads = 0;
    int loads = 0;
    int logins = 0;
    NewSyncWarningPresenter::runStoredVersionCheck(
        {[&] { ++reloads; }, [&] { ++loads; }, [&] { ++logins; }});
    EXPECT_EQ(reloads + loads + logins, 0);
}

TEST(StoredVersion, ParsesOnlyThreeUnsignedNumbers)
{
    struct Row {
        const char* text;
        unsigned major, minor, patch;
    };
    // Rejected text gives 0 in all three fields, with no part kept: "1.0" does not become 1, 0, 0.
    // The last row is above 4294967295, the most a 32-bit unsigned holds, and must be rejected,
    // not wrapped.
    const Row rows[] = {
        {"1.0.1", 1, 0, 1}, {"0.6.3", 0, 6, 3}, {"10.20.30", 10, 20, 30}, {"1.0", 0, 0, 0},
        {"1..1", 0, 0, 0},  {"+1.0.1", 0, 0, 0}, {"1.0.1 ", 0, 0, 0},     {"99999999999.0.0", 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const StoredVersion v = StoredVersion::parse(QString::fromUtf8(row.text));
        EXPECT_EQ(v.major, row.major);
        EXPECT_EQ(v.minor, row.minor);
        EXPECT_EQ(v.patch, row.patch);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Made before the tests run, so that one application object lives through all of them.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
