/*
 * Drives FirmwareMismatchPrompt through one mismatch report at a time and checks two outcomes: the
 * ordered log written by the hooks, and what PairedOrvs holds afterwards. The store is a shared
 * singleton, so settings are cleared before each test. The prompt is expected to finish its whole
 * flow inside onFirmwareVersionMismatched, which lets the tests check results right after the
 * call.
 */
#include "shell/FirmwareMismatchPrompt.h"
#include "services/PairedOrvs.h"
#include "tests/shell/TrayTestSupport.h"
#include "tests/shell/support/WindowTest.h"

#include <QSettings>

#include <gtest/gtest.h>

using namespace shelltest;
using namespace traytest;

namespace {

const std::uint64_t kMac = 0x665544332211ULL;
const vav::FirmwareVersion kOld{1, 4, 0, 2};

// The flow over the real store and real boxes; the application's other
// collaborators are hooks that log.
class FirmwareMismatchPromptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        windowTestApp();
        QSettings().clear();
    }

    FirmwareMismatchPrompt::Hooks logging(bool pairingGuide)
    {
        FirmwareMismatchPrompt::Hooks hooks;
        hooks.pairingGuideOpen = [pairingGuide] { return pairingGuide; };
        hooks.closeGuide = [this] { log << "close guide"; };
        // Reads the store when the hook runs, so the logged 0 proves the order: detach in the
        // store first, then stop attaching.
        hooks.stopAttaching = [this] {
            // The store already says the armband is not attached.
            log << QStringLiteral("stop attaching (attached %1)").arg(PairedOrvs::instance().isAttached(kMac));
        };
        // The address is logged in decimal, so kMac appears as "update 112516402455057".
        hooks.jumpToFirmwareUpdate = [this](std::uint64_t mac) { log << QStringLiteral("update %1").arg(mac); };
        hooks.ensureDongle = [this] { log << "ensure dongle"; };
        return hooks;
    }

    QStringList log;
};

// Runs both answers against an empty store. Either way the armband ends up paired under the
// default name, detached, with the reported version stored; only Update adds the update entry, and
// the dongle step comes last in both.
TEST_F(FirmwareMismatchPromptTest, AnUnpairedArmbandIsKeptDetachedAndOfferedTheUpdate)
{
    const struct {
        const char* answer;
        QStringList expected;
    } rows[] = {
        {"Update", {"stop attaching (attached 0)", QStringLiteral("update %1").arg(kMac), "ensure dongle"}},
        {"Cancel", {"stop attaching (attached 0)", "ensure dongle"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answer);
        // The previous row left kMac paired, so without this the second row would not start from
        // an unpaired armband.
        QSettings().clear();
        log.clear();
        FirmwareMismatchPrompt prompt(logging(false));
        // Has to exist before the report, because the box opens and is answered during that call.
        BoxAnswerer answerer({QLatin1String(row.answer)});
        prompt.onFirmwareVersionMismatched(kMac, kOld);
        EXPECT_EQ(log, row.expected);
        // Fatal on purpose: front() on an empty list would be undefined.
        ASSERT_EQ(answerer.seen.size(), 1u);
        EXPECT_EQ(answerer.seen.front().text, QStringLiteral("Update Vav armband firmware."));

        PairedOrvs& store = PairedOrvs::instance();
        EXPECT_TRUE(store.isPaired(kMac));
        EXPECT_EQ(store.name(kMac), QStringLiteral("My Vav"));
        EXPECT_FALSE(store.isAttached(kMac));
        vav::FirmwareVersion stored;
        ASSERT_TRUE(store.firmwareVersion(kMac, stored));
        EXPECT_EQ(stored, kOld);
        EXPECT_FALSE(prompt.isOpen());
    }
}

TEST_F(FirmwareMismatchPromptTest, APairedArmbandKeepsItsNameAndIsDetached)
{
    PairedOrvs& store = PairedOrvs::instance();
    store.addArmband(kMac, vav::FirmwareVersion{1, 5, 0, 2});
    store.setName(kMac, QStringLiteral("Desk band"));
    // Confirms the starting state; otherwise the detached check at the end could pass without the
    // prompt doing anything.
    ASSERT_TRUE(store.isAttached(kMac));

    FirmwareMismatchPrompt::Hooks hooks = logging(false);
    // Replaces the real box with a refusal, so no BoxAnswerer is needed and no update entry is
    // logged.
    hooks.askUpdate = [] { return false; };
    FirmwareMismatchPrompt prompt(hooks);
    prompt.onFirmwareVersionMismatched(kMac, kOld);
    // The extra parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(log, (QStringList{"stop attaching (attached 0)", "ensure dongle"}));
    EXPECT_EQ(store.name(kMac), QStringLiteral("Desk band"));
    EXPECT_FALSE(store.isAttached(kMac));
}

TEST_F(FirmwareMismatchPromptTest, UnderThePairingGuideTheErrorBoxClosesTheGuideAndNothingElseHappens)
{
    FirmwareMismatchPrompt prompt(logging(true));
    BoxAnswerer answerer({QStringLiteral("Ok")});
    prompt.onFirmwareVersionMismatched(kMac, kOld);
    EXPECT_EQ(log, QStringList{"close guide"});
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen.front().text, QStringLiteral("An unknown error has occurred. Please try again."));
    EXPECT_FALSE(PairedOrvs::instance().isPaired(kMac));
}

// While the box is open the hub may report the armband again, or another one:
// no second box, no second reset.
TEST_F(FirmwareMismatchPromptTest, AMismatchWhileTheBoxIsOpenIsIgnored)
{
    const std::uint64_t other = 0x0102030405ULL;
    // The hook needs the prompt, but the prompt is built from the hooks, so the pointer is filled
    // in after construction and before the first report.
    FirmwareMismatchPrompt* self = nullptr;
    int asked = 0;
    FirmwareMismatchPrompt::Hooks hooks = logging(false);
    hooks.askUpdate = [&] {
        ++asked;
        EXPECT_TRUE(self->isOpen());
        self->onFirmwareVersionMismatched(kMac, kOld);
        self->onFirmwareVersionMismatched(other, kOld);
        return true;
    };
    FirmwareMismatchPrompt prompt(hooks);
    self = &prompt;
    prompt.onFirmwareVersionMismatched(kMac, kOld);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(log, (QStringList{"stop attaching (attached 0)", QStringLiteral("update %1").arg(kMac), "ensure dongle"}));
    EXPECT_FALSE(PairedOrvs::instance().isPaired(other));
    EXPECT_FALSE(prompt.isOpen());

    // Once the flow ended, the next report is handled again.
    log.clear();
    // The same hook runs again and repeats both nested reports; asked reaching 2 rather than more
    // shows they are ignored this time too.
    prompt.onFirmwareVersionMismatched(other, kOld);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(PairedOrvs::instance().isPaired(other));
}

} // namespace
