// The pose filter between the followed armband and a connector's onPoseEdge:
// the locking policy, the unlock pose and the state kept while inactive.

#include "tests/scripting/SchemeDoubles.h"

#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QVav.h"
#include "scripting/ConnectorScript.h"
#include "scripting/QControlScheme.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using scriptingtest::SchemeFixture;
using scriptingtest::scriptOf;
using Strings = std::vector<std::string>;

namespace {

// Policies and poses are separate number ranges: 0 is the policy none in one and the rest pose in
// the other.
constexpr std::uint32_t kNone = 0;
constexpr std::uint32_t kStandard = 1;
constexpr std::uint32_t kUnknown = 65535;
constexpr std::uint32_t kRest = 0;
constexpr std::uint32_t kFist = 1;
constexpr std::uint32_t kWaveIn = 2;
constexpr std::uint32_t kSpread = 4;

// Appends each edge to a global list as "pose edge", for example "fist on", so a test can compare
// both content and order.
const char kRecorder[] = "scriptId = 'org.test.filter'\n"
                         "edges = {}\n"
                         "function onPoseEdge(pose, edge) edges[#edges + 1] = pose .. ' ' .. edge end\n"
                         "function onForegroundWindowChange() return true end\n";

// Returns the edges recorded since the last call, joined by commas, and empties the list. Each
// expectation therefore covers only what happened after the previous one.
std::string edgesOf(ConnectorScript& script)
{
    std::string text;
    script.state.loadScript("function takeEdges() local t = table.concat(edges, ',') edges = {} return t end",
                            "take");
    script.runCallback([&] { script.state.callScriptFunctionForString("takeEdges", Strings{}, text); });
    return text;
}

// Goes through the armband's signal, so the pose reaches the script only if the scheme is
// following that armband. The state table calls onPose directly instead.
void pose(QVav* vav, std::uint32_t p)
{
    Q_EMIT vav->poseChanged(0, p);
}

// Each row sets the filter's whole state, feeds it one pose and checks the edges, the armband
// commands and the pose remembered afterwards. While locked with an armband present, that pose
// becomes rest whatever came in, and no edge is sent even if the last one was fist.
TEST(PoseFilter, StateTable)
{
    struct Case {
        const char* what;
        std::uint32_t policy;
        bool unlocked;
        // The two unlock poses differ in one row: the script holds unknown and the armband reports
        // spread, yet spread unlocks. When both are unknown, an incoming unknown pose must not
        // count as a match.
        std::uint32_t unlockPose;       // as the script holds it
        std::uint32_t armbandUnlockPose; // as the armband reports it now
        bool active;
        bool armband;
        std::uint32_t lastPose;
        std::uint32_t incoming;
        std::string edges;
        Strings commands;
        std::uint32_t newLastPose;
    };
    const Case cases[] = {
        {"policy none passes", kNone, false, kSpread, kSpread, true, true, kRest, kFist, "rest off,fist on", {}, kFist},
        {"the same pose again", kNone, false, kSpread, kSpread, true, true, kFist, kFist, "", {}, kFist},
        {"inactive only tracks", kNone, false, kSpread, kSpread, false, true, kRest, kFist, "", {}, kFist},
        {"unlocked passes", kStandard, true, kSpread, kSpread, true, true, kRest, kFist, "rest off,fist on", {},
         kFist},
        {"locked: the unlock pose unlocks", kStandard, false, kSpread, kSpread, true, true, kFist, kSpread, "",
         {"unlock(0)"}, kRest},
        {"locked: another pose is rest", kStandard, false, kSpread, kSpread, true, true, kFist, kWaveIn, "", {},
         kRest},
        {"locked: the unknown pose is rest", kStandard, false, kSpread, kSpread, true, true, kFist, kUnknown, "", {},
         kRest},
        {"locked without an armband keeps the pose", kStandard, false, kSpread, kSpread, true, false, kFist, kSpread,
         "", {}, kFist},
        {"an unlock pose learnt after binding", kStandard, false, kUnknown, kSpread, true, true, kFist, kSpread, "",
         {"unlock(0)"}, kRest},
        {"an unknown unlock pose matches nothing", kStandard, false, kUnknown, kUnknown, true, true, kFist, kUnknown,
         "", {}, kRest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fixture for each row keeps armbands, recorded commands and console lines from
        // carrying over.
        SchemeFixture fixture;
        QVav* vav = nullptr;
        if (c.armband) {
            vav = fixture.addVav(1, c.armbandUnlockPose);
            fixture.orvs->add(vav);
        }
        auto scheme = fixture.scheme(kRecorder);
        ConnectorScript& script = scriptOf(*scheme);
        // The fields are written after the scheme exists, because binding the armband during
        // set-up may already have changed them. Writing active directly also avoids whatever
        // setActive would do besides.
        script.lockingPolicy = c.policy;
        script.unlocked = c.unlocked;
        script.unlockPose = c.unlockPose;
        script.active = c.active;
        script.lastPose = c.lastPose;
        // Drops the commands sent while binding, so that only those caused by the pose are
        // compared. Without an armband there is no device to look at.
        if (c.armband)
            fixture.devices[0]->calls.clear();

        script.onPose(c.incoming);

        EXPECT_EQ(edgesOf(script), c.edges);
        EXPECT_EQ(script.lastPose, c.newLastPose);
        if (c.armband) {
            EXPECT_EQ(fixture.devices[0]->calls, c.commands);
        }
        EXPECT_TRUE(fixture.console.lines.empty());
    }
}

TEST(PoseFilter, AnotherArmbandEndsTheHeldPose)
{
    SchemeFixture fixture;
    QVav* first = fixture.addVav(1);
    QVav* second = fixture.addVav(2);
    fixture.orvs->add(first);
    fixture.orvs->add(second);
    auto scheme = fixture.scheme(std::string(kRecorder) + "vav.setLockingPolicy('none')");
    ConnectorScript& script = scriptOf(*scheme);
    scheme->setActive(true);
    pose(first, kFist);
    // Before its first pose the script's last pose is unknown, so that is the one that ends here.
    EXPECT_EQ(edgesOf(script), "unknown off,fist on");

    fixture.orvs->setPreferredMacAddress(2);
    // Changing the followed armband acts like an incoming unknown pose: the held fist gets its off
    // edge, so the script is not left believing it is still made.
    EXPECT_EQ(edgesOf(script), "fist off,unknown on");
    // If this were still heard, the edges below would contain "rest on" and the wave would end
    // rest instead of unknown.
    pose(first, kRest); // no longer followed
    pose(second, kWaveIn);
    EXPECT_EQ(edgesOf(script), "unknown off,waveIn on");
}

TEST(PoseFilter, UnderStandardTheUnlockPoseNeverReachesTheScript)
{
    SchemeFixture fixture;
    QVav* vav = fixture.addVav(1, kSpread);
    fixture.orvs->add(vav);
    auto scheme = fixture.scheme(std::string(kRecorder) + "function onUnlock() edges[#edges + 1] = 'unlocked' end");
    ConnectorScript& script = scriptOf(*scheme);
    scheme->setActive(true);
    fixture.devices[0]->calls.clear();

    pose(vav, kFist);
    pose(vav, kSpread);
    // Neither the fist made while locked nor the unlocking spread leaves an edge; the spread shows
    // up only as the command to the armband.
    EXPECT_EQ(edgesOf(script), "");
    EXPECT_EQ(fixture.devices[0]->calls, Strings{"unlock(0)"});

    // The unlock command alone does not change the state here; the test reports the unlocking
    // itself. The locked poses were remembered as rest, so the next fist ends rest and not spread.
    vav->setUnlocked(1);
    pose(vav, kFist);
    EXPECT_EQ(edgesOf(script), "unlocked,rest off,fist on");
}

TEST(PoseFilter, AnInactiveSchemeStillTracksThePose)
{
    SchemeFixture fixture;
    QVav* vav = fixture.addVav(1);
    fixture.orvs->add(vav);
    auto scheme = fixture.scheme(std::string(kRecorder) + "vav.setLockingPolicy('none')");
    ConnectorScript& script = scriptOf(*scheme);
    pose(vav, kFist);
    EXPECT_EQ(edgesOf(script), "");
    scheme->setActive(true);
    pose(vav, kRest);
    // The fist made while inactive was remembered, so its off edge comes first. Had it been
    // ignored, the first edge would be "unknown off".
    EXPECT_EQ(edgesOf(script), "fist off,rest on");
}

TEST(PoseFilter, BindingAnArmbandThatDoesNotKnowItsUnlockPoseSendsNoUnlock)
{
    SchemeFixture fixture;
    auto scheme = fixture.scheme(kRecorder);
    ConnectorScript& script = scriptOf(*scheme);
    scheme->setActive(true);
    // A held pose other than rest makes the reset visible when the armband is bound.
    script.lastPose = kFist;

    QVav* vav = fixture.addVav(1, kUnknown);
    fixture.orvs->add(vav);
    // Binding feeds the filter an unknown pose while it is locked. It must not match the equally
    // unknown unlock pose, so the battery request is the only command and the last pose falls to
    // rest.
    EXPECT_EQ(fixture.devices[0]->calls, Strings{"requestBatteryLevel()"});
    EXPECT_EQ(script.lastPose, kRest);

    // Once the armband knows it (it connected), its unlock pose unlocks.
    fixture.devices[0]->unlockPose = kSpread;
    fixture.devices[0]->calls.clear();
    pose(vav, kSpread);
    EXPECT_EQ(fixture.devices[0]->calls, Strings{"unlock(0)"});
    EXPECT_EQ(edgesOf(script), "");
}

TEST(PoseFilter, ErrorInTheOffEdgeSkipsTheOnEdgeAndThePoseStillMoves)
{
    SchemeFixture fixture;
    QVav* vav = fixture.addVav(1);
    fixture.orvs->add(vav);
    // The script fails only on "fist off", before it records anything, so a skipped edge shows as
    // a gap in the list.
    auto scheme = fixture.scheme("scriptId = 'e'\nvav.setLockingPolicy('none')\n"
                                 "seen = {}\n"
                                 "function onPoseEdge(p, e) if e == 'off' and p == 'fist' then error('boom') end\n"
                                 "  seen[#seen + 1] = p .. ' ' .. e end\n");
    ConnectorScript& script = scriptOf(*scheme);
    scheme->setActive(true);
    pose(vav, kFist);
    pose(vav, kRest);
    // The remembered pose moves on although the callback failed; otherwise the next pose would
    // send "fist off" again and fail again.
    EXPECT_EQ(script.lastPose, kRest);
    ASSERT_EQ(fixture.console.lines.size(), 1u);
    EXPECT_NE(fixture.console.lines[0].find("boom"), std::string::npos);
    pose(vav, kWaveIn);
    std::string seen;
    script.state.loadScript("function take() return table.concat(seen, ',') end", "t");
    script.state.callScriptFunctionForString("take", Strings{}, seen);
    // The change from fist to rest leaves no entry: its off edge failed and its on edge was never
    // sent. The wave still starts with "rest off", an end whose beginning the script did not see.
    EXPECT_EQ(seen, "unknown off,fist on,rest off,waveIn on");
}

} // namespace
