// Preference reporting: the two start-up reports and the three changes it
// follows, as the usage reporter posts them.

#include "usage/VezUrezoraUsageReporter.h"
#include "services/PairedOrvs.h"
#include "services/SettingsStore.h"
#include "services/PreferenceReporter.h"
#include "services/Preferences.h"
#include "tests/usage/CapturingReporter.h"
#include "tests/usage/UsageTestSupport.h"
#include "tests/services/SettingsReads.h"
#include "tests/services/StoreTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace usagetest;
using ::testing::ElementsAre;

namespace {

// Each member is given a pointer to the one before it, so the declaration order matters: posts
// must exist before the usage reporter and outlive it, and the same holds between that and the
// preference reporter.
class PreferenceReporterTest : public ::testing::Test {
protected:
    PreferenceReporterTest() { storetest::freshSettings(); }

    // "name data" of every post so far.
    std::vector<std::string> events()
    {
        std::vector<std::string> out;
        for (const auto& post : posts.posts()) {
            const ParsedEvent event = parseEnvelope(post.body);
            out.push_back(event.name + " " + event.data.serialize());
        }
        // Emptying the capture makes the next call return only what was posted since this one.
        posts.clear();
        return out;
    }

    CapturingReporter posts;
    VezUrezoraUsageReporter usage{&posts, "uuid", true, fixedContext(), nullptr};
    PreferenceReporter reporter{&usage};
};

TEST_F(PreferenceReporterTest, StartUpReportsWithTwoPairedArmbandsAndWithNone)
{
    reporter.reportVavPreferences();
    reporter.reportAppPreferences();
    // With nothing paired the armband report is still posted, with an empty object. The
    // acceleration is the float 0.3 widened to a double, hence the long tail of digits, while 0.5
    // is exact in both types.
    EXPECT_THAT(events(),
                ElementsAre("VavPreferences {\"value\":{}}",
                            "AppPreferences {\"value\":{\"allowDataCollection\":true,\"allowFirstTimeAppHints\":true,"
                            "\"developerMode\":false,\"enablePresentationPointer\":true,\"enablePresentationZoom\":true,"
                            "\"enableQuickLaunchMenu\":true,\"mouseAcceleration\":0.30000001192092896,"
                            "\"mouseSensitivity\":0.5,\"presentationPointerColor\":\"#dc2532\","
                            "\"startAutomatically\":false}}"));

    PairedOrvs& store = PairedOrvs::instance();
    store.addArmband(0x112233445566u, {1, 5, 19, 2});
    // The report writes a MAC with its lowest byte first, so 0xa1 becomes a1-00-00-00-00-00 and
    // 0x112233445566 becomes 66-55-44-33-22-11.
    store.addArmband(0x0000000000a1u, {1, 0, 0, 0});
    store.setHideOverlayWhenLocked(0x0000000000a1u, false);
    // Turning the flag off has itself posted a change event, which must not mix with the report
    // checked next.
    posts.clear();
    reporter.reportVavPreferences();
    EXPECT_THAT(events(), ElementsAre("VavPreferences {\"value\":{"
                                      "\"66-55-44-33-22-11\":{\"hideOverlayWhenLocked\":true,\"showVavGestures\":true},"
                                      "\"a1-00-00-00-00-00\":{\"hideOverlayWhenLocked\":false,\"showVavGestures\":true}}}"));
}

// Every start reports every paired armband's flags: with a user's 50 000
// the store is read once, not once for each flag of each armband.
TEST_F(PreferenceReporterTest, TheStartUpReportReadsTheStoreOnceForAllArmbands)
{
    constexpr int kArmbands = 50000;
    storetest::writePairedArmbandsFile(kArmbands);
    // Open for the test's life, as the program keeps it.
    const SettingsStore settings;
    // The cost of one settings object is measured, not assumed, and serves as the unit for the
    // check below. Were it 0, that comparison could pass without having counted anything, so the
    // test stops there.
    const int perRead = storetest::SettingsReads::perSettingsObject();
    ASSERT_GT(perRead, 0) << "no read of the store can be counted";
    {
        // Must be created before the report, so that the reads made by the report fall within its
        // count.
        storetest::SettingsReads reads;
        reporter.reportVavPreferences();
        EXPECT_EQ(reads.count(), perRead);
    }
    const std::vector<std::string> sent = events();
    // Stops the test on an empty list, since front() is called on it below.
    ASSERT_EQ(sent.size(), 1u);
    // With the lowest byte first, this is MAC 0x0a000009eb10 and the one below is 0x0a000000000d.
    // One has both flags off and the other both on, so a report that filled in defaults would
    // fail.
    const std::string first = "\"10-eb-09-00-00-0a\":{\"hideOverlayWhenLocked\":false,\"showVavGestures\":false}";
    const std::string last = "\"0d-00-00-00-00-0a\":{\"hideOverlayWhenLocked\":true,\"showVavGestures\":true}";
    EXPECT_NE(sent.front().find(first), std::string::npos);
    EXPECT_NE(sent.front().find(last), std::string::npos);
    std::size_t entries = 0;
    // Counts the armbands by a key that occurs once in each entry. The search resumes one
    // character past the last match, so no match is found twice.
    for (std::size_t at = sent.front().find("\"showVavGestures\""); at != std::string::npos;
         at = sent.front().find("\"showVavGestures\"", at + 1))
        ++entries;
    EXPECT_EQ(entries, std::size_t(kArmbands));
}

TEST_F(PreferenceReporterTest, FollowsTheOverlayFlagsAndTheQuickLaunchMenu)
{
    PairedOrvs& store = PairedOrvs::instance();
    Preferences& preferences = Preferences::instance();
    store.addArmband(0x112233445566u, {1, 5, 19, 2});
    // Drops anything posted during pairing, so only the changes below are compared.
    posts.clear();

    store.setShowVavGestures(0x112233445566u, false);
    // The store still emits its general change signals for this call, so an event driven by those
    // would show up as a duplicate.
    store.setShowVavGestures(0x112233445566u, false); // unchanged: no event
    store.setHideOverlayWhenLocked(0x112233445566u, false);
    preferences.setEnableQuickLaunchMenu(false);
    preferences.setEnableQuickLaunchMenu(false);
    // Reported elsewhere, or not at all.
    preferences.setAllowDataCollection(false);
    // This and the calls around it do change their values: developer mode was off and the
    // sensitivity was 0.5. The missing events therefore cannot be put down to unchanged settings.
    preferences.setDeveloperMode(true);
    preferences.setMouseSensitivity(0.9f);
    EXPECT_THAT(events(),
                ElementsAre("ShowVavGesturesChangedPrefChanged {\"macAddress\":\"66-55-44-33-22-11\",\"value\":false}",
                            "HideOverlayWhenLockedPrefChanged {\"macAddress\":\"66-55-44-33-22-11\",\"value\":false}",
                            "QuickLaunchMenuEnabledPrefChanged {\"value\":false}"));
}

} // namespace
