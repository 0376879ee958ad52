// The acceptance connectors of tests/scripting/connectors that need no X
// display, driven through a QVav: the clock-paced media knob, the sensor echo
// and a connector full of mistakes.

#include "tests/scripting/SchemeDoubles.h"

#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QVav.h"
#include "scripting/ConnectorScript.h"
#include "scripting/PlatformName.h"
#include "scripting/QControlScheme.h"

#include <gtest/gtest.h>

#include <QQuaternion>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using scriptingtest::SchemeFixture;
using scriptingtest::scriptOf;
using Strings = std::vector<std::string>;

namespace {

// Emits the signal straight from the QVav, so no armband event is needed. The tests check right
// afterwards and so count on the connector having reacted by the time this returns.
void pose(QVav* vav, unsigned p)
{
    Q_EMIT vav->poseChanged(0, p);
}

// The event log of full key taps in order: {94, 99} gives 94 down, 94 up, 99 down, 99 up.
Strings tapped(std::initializer_list<int> keys)
{
    Strings events;
    for (int key : keys) {
        events.push_back("key " + std::to_string(key) + " down");
        events.push_back("key " + std::to_string(key) + " up");
    }
    return events;
}

TEST(AcceptanceFixtures, MediaKnobStepsTheVolumeByTheClock)
{
    SchemeFixture fixture;
    QVav* vav = fixture.addVav();
    fixture.orvs->add(vav);
    auto scheme = fixture.connector("media-knob.vav");
    ConnectorScript& script = scriptOf(*scheme);
    std::uint64_t now = 10000;
    // The lambda reads now by reference, so assigning to now moves the script's time and the test
    // never sleeps.
    script.clock = [&] { return now; };

    // A title holding "Music" applies: find's number counts as true.
    EXPECT_TRUE(scheme->appliesTo("player", "My Music"));
    EXPECT_FALSE(scheme->appliesTo("player", "Podcasts"));
    scheme->setActive(true);

    // The arm rolled 0.5 rad one way, then the other.
    Q_EMIT vav->orientationReceived(0, QQuaternion::fromAxisAndAngle(1, 0, 0, 28.6479f));
    pose(vav, 1);
    // Steps fall at 10000, 10250 and 10500: 10249 is one millisecond short of the 250 ms spacing,
    // and 10400 is only 150 ms after the last step. Six ticks therefore give three taps.
    for (std::uint64_t t : {10000, 10100, 10249, 10250, 10400, 10500})
        now = t, script.onPeriodic();
    EXPECT_EQ(fixture.keys.events(), tapped({93, 93, 93}));
    fixture.keys.clearEvents();

    Q_EMIT vav->orientationReceived(0, QQuaternion::fromAxisAndAngle(1, 0, 0, -28.6479f));
    // 250 ms after the step at 10500, so the reversed roll shows at once as key 94. The other two
    // taps expected below belong to poses 4 and 5, not to the tick at 11000.
    now = 10750, script.onPeriodic();
    pose(vav, 4); // the knob is let go: no more steps
    now = 11000, script.onPeriodic();
    pose(vav, 5);
    EXPECT_EQ(fixture.keys.events(), tapped({94, 99, 95}));

    // Deactivation stops the turning.
    fixture.keys.clearEvents();
    // Starts the turning again, then switches off and on without a new pose. At 20000 a step would
    // be long overdue, so an empty log shows that the turning did not survive the deactivation.
    pose(vav, 1);
    scheme->setActive(false);
    scheme->setActive(true);
    now = 20000, script.onPeriodic();
    EXPECT_TRUE(fixture.keys.events().empty());
    EXPECT_TRUE(fixture.console.lines.empty());
}

TEST(AcceptanceFixtures, SensorEchoReportsTheArmOncePerSecond)
{
    SchemeFixture fixture;
    QVav* vav = fixture.addVav();
    fixture.orvs->add(vav);
    auto scheme = fixture.connector("sensor-echo.lua");
    EXPECT_EQ(scheme->identifier(), "42");
    EXPECT_EQ(scheme->name(), "sensor-echo.lua");
    EXPECT_TRUE(scheme->appliesTo("sensorlab", ""));
    ConnectorScript& script = scriptOf(*scheme);
    std::uint64_t now = 5000;
    script.clock = [&] { return now; };
    scheme->setActive(true);

    script.onPeriodic();
    now = 5500, script.onPeriodic(); // within the second: nothing
    ASSERT_EQ(fixture.console.lines.size(), 1u);
    // rfind with position 0 is a starts-with test. It leaves the pitch value open and pins only
    // what precedes it, before any orientation has arrived.
    EXPECT_EQ(fixture.console.lines[0].rfind("arm=unknown dir=unknown fwd=1.00,0.00,0.00 up=0.00 pitch=", 0), 0u)
        << fixture.console.lines[0];

    // Pitched up a little; then synced toward the elbow, the forearm axis
    // turns round and the pitch changes sign.
    Q_EMIT vav->orientationReceived(0, QQuaternion::fromAxisAndAngle(0, 1, 0, 20.0f));
    // Exactly 1000 ms after the report at 5000, which is already enough for the next one. With
    // 7000 below that makes three lines, as 5500 gave none.
    now = 6000, script.onPeriodic();
    // No new orientation follows, so the second and third lines describe the same rotation and
    // differ only through the sync.
    vav->setArmSynced(1, vav::Arm::Right, vav::XDirection::TowardElbow, 0.0f, vav::WarmupState::Warm);
    now = 7000, script.onPeriodic();
    ASSERT_EQ(fixture.console.lines.size(), 3u);
    float fwd1[3], up1, pitch1, fwd2[3], up2, pitch2;
    char arm[16], dir[16];
    // sscanf returns the number of values it stored. The literal "unknown" texts must match as
    // well, or it stops before the first number and returns 0.
    ASSERT_EQ(std::sscanf(fixture.console.lines[1].c_str(), "arm=unknown dir=unknown fwd=%f,%f,%f up=%f pitch=%f",
                          &fwd1[0], &fwd1[1], &fwd1[2], &up1, &pitch1),
              5);
    // The width 15 leaves room for the terminating null in the 16-byte arrays. The second set
    // needs capitals for the E in "towardElbow".
    ASSERT_EQ(std::sscanf(fixture.console.lines[2].c_str(), "arm=%15[a-z] dir=%15[a-zA-Z] fwd=%f,%f,%f up=%f pitch=%f",
                          arm, dir, &fwd2[0], &fwd2[1], &fwd2[2], &up2, &pitch2),
              7);
    EXPECT_STREQ(arm, "right");
    EXPECT_STREQ(dir, "towardElbow");
    for (int i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(fwd2[i], -fwd1[i]);
    // Without this the sign check below would prove nothing, since 0 equals -0.
    EXPECT_NE(pitch1, 0.0f);
    EXPECT_FLOAT_EQ(pitch2, -pitch1);
}

TEST(AcceptanceFixtures, MistakesBecomeConsoleLines)
{
    const std::string notSupported = std::string("vav.midi is currently not supported on ") + kPlatformName + ".";
    struct Row {
        int index;
        Strings lines;
        Strings keys;
    };
    // The key lists are empty throughout: a refused call must inject nothing, besides writing its
    // one line.
    const Row rows[] = {
        {1, {"vav.keyboard: invalid parameter 2"}, {}},
        {2, {"Unknown keyboard key: Escape"}, {}},
        {3, {"vav.setLockingPolicy: unknown locking policy: Standard"}, {}},
        {4, {"vav.unlock: invalid parameter 1"}, {}},
        {5, {"vav.presentationPointer: parameters must be boolean values."}, {}},
        {6, {"vav.mouseScrollBy: invalid parameter"}, {}},
        {7, {notSupported}, {}},
    };
    SchemeFixture fixture;
    QVav* vav = fixture.addVav();
    fixture.orvs->add(vav);
    auto scheme = fixture.connector("misbehaving.vav");
    ConnectorScript& script = scriptOf(*scheme);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        // Both logs start empty for each row, so a stray line or key is charged to the row that
        // caused it.
        fixture.console.lines.clear();
        fixture.keys.clearEvents();
        // Expects true for every row: a bad argument becomes a console line and does not count as
        // a failed callback.
        EXPECT_TRUE(script.runCallback(
            [&] { script.state.callScriptFunction("runRow", Strings{std::to_string(row.index)}); }));
        EXPECT_EQ(fixture.console.lines, row.lines);
        EXPECT_EQ(fixture.keys.events(), row.keys);
    }
    // The policy name refused in row 3 has left the policy at 0.
    EXPECT_EQ(script.lockingPolicy, 0u);

    // Callbacks that fail: one line each, and the connector goes on.
    fixture.console.lines.clear();
    EXPECT_EQ(scheme->supportedApplicationName(), "");
    EXPECT_FALSE(scheme->appliesTo("app", "title"));
    scheme->setActive(true);
    pose(vav, 1);
    pose(vav, 2);
    // Counts everything since the clear above, so the lines from the application queries are
    // included and not just those from the poses.
    ASSERT_EQ(fixture.console.lines.size(), 3u);
    EXPECT_NE(fixture.console.lines[0].find("cannot tell"), std::string::npos);
    // The second pose is recorded although callbacks failed before it.
    EXPECT_EQ(script.lastPose, 2u);
}

} // namespace
