// The gesture detectors on a test-built armband, fed from scripts of poses,
// orientations (pitch, roll) and gyroscope samples. Every script runs twice:
// with the armband's x axis toward the wrist, and toward the elbow with the
// angles mirrored, which must give the same log.

#include "apps/AppsQmlTypes.h"
#include "apps/gestures/AdvancedGestureProvider.h"
#include "apps/gestures/FistPullDownGestureDetector.h"
#include "apps/gestures/FistTwistGestureDetector.h"
#include "apps/gestures/MovementGestureDetector.h"
#include "apps/gestures/PitchMappingGestureDetector.h"
#include "apps/gestures/PoseHoldGestureDetector.h"
#include "bridge/OrientationMath.h"
#include "bridge/hub/QVav.h"
#include "tests/bridge/support/FakeVavDevice.h"
#include "tests/bridge/support/QtTestApp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Records the signals of a detector as text, in the order they arrive, and compares that list with
// an expected log. Armband::play() turns pose, orientation and gyroscope steps into signals of a
// QVav and passes the other kinds to a callback that operates the detector's switches. A detector
// hears an armband only after setVav(), so the run functions follow first, then connect the log,
// then play. The pose hold detector works with timers and is waited for; the other detectors
// answer within the emit.
constexpr uint kRest = 0;
constexpr uint kFist = 1;
constexpr uint kWaveIn = 2;
constexpr uint kFingersSpread = 4;

// The orientation whose pitch and roll, as the detectors compute them, are
// `pitch` and `roll` (radians, no yaw).
QQuaternion orientationOf(float pitch, float roll)
{
    // Half angles, as a unit quaternion needs. The result is a turn by roll about x followed by a
    // turn by -pitch about y; the minus sign matches the sign in which the detectors read pitch.
    // With a pitch of 0 it shrinks to (cr, sr, 0, 0), a plain roll.
    const float cp = std::cos(-pitch / 2.0f);
    const float sp = std::sin(-pitch / 2.0f);
    const float cr = std::cos(roll / 2.0f);
    const float sr = std::sin(roll / 2.0f);
    return QQuaternion(cr * cp, sr * cp, cr * sp, -sr * sp);
}

// Two decimals keep float noise out of the log comparisons: 0.8333 becomes "0.83". A negative zero
// would print as "-0.00" and not match an expected "0.00".
std::string fixed(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    return text;
}

// One step of a script.
struct Step {
    // The kind decides what a, b and c mean: a pose number in a; pitch and roll; pitch and repeat
    // count for Hold; the three gyroscope axes; or switches stored as 1 and 0, with left in a and
    // right in b for Allow.
    enum Kind { Pose, Orientation, Hold, Gyro, Enable, Reverse, Allow };
    Kind kind;
    float a = 0.0f;
    float b = 0.0f;
    float c = 0.0f;
};

// Pose numbers are small integers, which a float holds exactly, so the cast back in play() returns
// the same number.
Step pose(uint p) { return {Step::Pose, static_cast<float>(p)}; }
Step at(float pitch, float roll = 0.0f) { return {Step::Orientation, pitch, roll}; }
// `count` samples at one pitch: clears the jump from the start-up pitch out
// of the 50-sample history.
Step hold(float pitch, int count = 50) { return {Step::Hold, pitch, static_cast<float>(count)}; }
Step gyro(float x, float y, float z) { return {Step::Gyro, x, y, z}; }
Step enable(bool on) { return {Step::Enable, on ? 1.0f : 0.0f}; }
Step reverse(bool on) { return {Step::Reverse, on ? 1.0f : 0.0f}; }
Step allow(bool left, bool right) { return {Step::Allow, left ? 1.0f : 0.0f, right ? 1.0f : 0.0f}; }

// A connected, arm-synced armband a test drives by hand.
struct Armband {
    // `elbow` sets both the direction reported by the sync and the mirroring of the angles. The
    // two belong together: changing one alone would give the detectors angles of the wrong sign.
    explicit Armband(vav::Arm arm = vav::Arm::Right, bool elbow = false, std::uint64_t mac = 0x0a0b0c)
        : mirrored(elbow)
    {
        bridgetest::qtTestApp();
        qvav = std::make_unique<QVav>(nullptr, bridgetest::FakeVavDevice::make(mac), vav::FirmwareVersion{});
        qvav->setConnected(1);
        qvav->setArmSynced(1, arm, elbow ? vav::XDirection::TowardElbow : vav::XDirection::TowardWrist, 0.0f,
                           vav::WarmupState::Warm);
    }

    void sendPose(uint p)
    {
        // The state is set before the signal goes out, so a slot that asks the armband for its
        // pose finds the new one.
        qvav->setPose(static_cast<vav::Pose>(p));
        Q_EMIT qvav->poseChanged(2, p);
    }
    void sendOrientation(float pitch, float roll)
    {
        // With x toward the elbow, the same arm movement shows up with both angles negated: a
        // script's pitch of 0.9 is sent as -0.9, and the detector has to turn it back.
        const float sign = mirrored ? -1.0f : 1.0f;
        Q_EMIT qvav->orientationReceived(3, orientationOf(sign * pitch, sign * roll));
    }
    // Sent as given for either direction. The scripts use the gyroscope for how the rate is spread
    // over the axes, which does not depend on signs.
    void sendGyro(const QVector3D& g) { Q_EMIT qvav->gyroscopeReceived(4, g); }

    // Plays the steps that concern the armband; the others go to `other`.
    void play(const std::vector<Step>& script, const std::function<void(const Step&)>& other)
    {
        for (const Step& s : script) {
            switch (s.kind) {
            case Step::Pose: sendPose(static_cast<uint>(s.a)); break;
            case Step::Orientation: sendOrientation(s.a, s.b); break;
            case Step::Hold:
                // The count travels as a float in b; roll is zero for the whole hold.
                for (int i = 0; i < static_cast<int>(s.b); ++i)
                    sendOrientation(s.a, 0.0f);
                break;
            case Step::Gyro: sendGyro(QVector3D(s.a, s.b, s.c)); break;
            // Enable, Reverse and Allow are switches of a detector, which the armband does not
            // know.
            default: other(s); break;
            }
        }
    }

    bool mirrored;
    std::unique_ptr<QVav> qvav;
};

// Checks orientationOf() itself, since the scripts below rest on it. The values stay within a
// quarter turn of pitch and half a turn of roll, where an orientation has a single pair of angles;
// beyond that other angles would come back.
TEST(OrientationFixture, PitchAndRollComeBackAsGiven)
{
    for (float pitch : {-1.2f, -0.3f, 0.0f, 0.5f, 0.9f}) {
        for (float roll : {-2.0f, -0.16f, 0.0f, 0.25f, 3.0f}) {
            const QQuaternion q = orientationOf(pitch, roll);
            EXPECT_NEAR(quaternionPitch(q), pitch, 1e-5) << pitch << " " << roll;
            EXPECT_NEAR(quaternionRoll(q), roll, 1e-5) << pitch << " " << roll;
        }
    }
}

// --- Fist pull-down ---------------------------------------------------------

struct PullDownRow {
    const char* name;
    std::vector<Step> script;
    std::vector<std::string> log;
};

// Plays one row on a new armband and detector, so no history or state passes from row to row. The
// detector is declared after the armband and therefore destroyed before it.
std::vector<std::string> runPullDown(const PullDownRow& row, bool elbow)
{
    Armband armband(vav::Arm::Right, elbow);
    FistPullDownGestureDetector detector;
    detector.setVav(armband.qvav.get());
    std::vector<std::string> log;
    // Connected after setVav(), so a signal sent while the detector takes up the armband would not
    // be in the log.
    QObject::connect(&detector, &FistPullDownGestureDetector::fistPullDownGestureCanStartChanged,
                     [&](bool on) { log.push_back(on ? "canStart" : "cannotStart"); });
    QObject::connect(&detector, &FistPullDownGestureDetector::fistPullDownGestureStarted,
                     [&] { log.push_back("started"); });
    QObject::connect(&detector, &FistPullDownGestureDetector::fistPullDownGestureUpdated,
                     [&](float p) { log.push_back("progress " + fixed(p)); });
    QObject::connect(&detector, &FistPullDownGestureDetector::fistPullDownGestureCompleted,
                     [&](bool ok) { log.push_back(ok ? "succeeded" : "failed"); });
    QObject::connect(&detector, &FistPullDownGestureDetector::isReversedChanged,
                     [&] { log.push_back(detector.isReversed() ? "reversed" : "forward"); });
    // A step of kind Allow has no meaning for this detector and is ignored.
    armband.play(row.script, [&](const Step& s) {
        if (s.kind == Step::Enable)
            detector.setEnabled(s.a != 0.0f);
        else if (s.kind == Step::Reverse)
            detector.setIsReversed(s.a != 0.0f);
    });
    return log;
}

TEST(FistPullDownGestureDetectorTest, ScriptsGiveTheirLogsForEitherArmDirection)
{
    // In the first row 0.85 announces nothing on the way up, 0.9 does, and then neither 0.85 nor
    // 0.81 takes it back; 0.79 does, after which 0.85 is again not enough. Between 0.8 and 0.88
    // the earlier answer stands, so a trembling arm does not make it flicker. In the row with the
    // second fist, the arm stays at 0.9, so each return to rest announces "canStart" anew. The
    // disabled row logs no "failed", because switching off resets without a completion signal.
    const std::vector<PullDownRow> rows = {
        {"hysteresis: raised above 0.88 at rest, lowered to 0.8",
         {pose(kRest), at(0.85f), at(0.9f), at(0.85f), at(0.81f), at(0.79f), at(0.85f), at(0.9f)},
         {"canStart", "cannotStart", "canStart"}},
        {"raised while not at rest: no announcement until the rest pose",
         {pose(kWaveIn), hold(0.95f, 3)},
         {}},
        {"start, progress and success past 0.5",
         {pose(kRest), hold(0.9f), pose(kFist), at(0.6f), at(0.4f), pose(kRest)},
         {"canStart", "started", "progress 0.50", "progress 0.83", "succeeded"}},
        {"a fast pull predicted below 0.5 succeeds before reaching it",
         {pose(kRest), hold(0.9f), pose(kFist), at(0.75f), at(0.6f), pose(kRest)},
         {"canStart", "started", "progress 0.25", "progress 0.50", "succeeded"}},
        {"a slow pull that stops above 0.5 fails",
         {pose(kRest), hold(0.9f), pose(kFist), at(0.7f), pose(kRest)},
         {"canStart", "started", "progress 0.33", "failed"}},
        {"a fist below 0.8 does not start",
         {pose(kRest), hold(0.7f), pose(kFist), at(0.3f), pose(kRest)},
         {}},
        {"a second fist with an empty history fails",
         {pose(kRest), hold(0.9f), pose(kFist), pose(kRest), pose(kFist), pose(kRest)},
         {"canStart", "started", "failed", "canStart", "started", "failed", "canStart"}},
        {"reversed: starts low, succeeds when predicted above 0.2",
         {reverse(true), pose(kRest), hold(0.1f), pose(kFist), at(0.3f), at(0.42f), pose(kRest)},
         {"reversed", "started", "progress 0.50", "progress 0.20", "succeeded"}},
        {"reversed: never announces, and a high fist does not start",
         {reverse(true), pose(kRest), hold(0.95f), pose(kFist), at(0.4f), pose(kRest)},
         {"reversed"}},
        {"disabled mid-gesture: silent reset, samples ignored, reversal cleared",
         {reverse(true), reverse(false), pose(kRest), hold(0.9f), pose(kFist), at(0.6f), reverse(true),
          enable(false), at(0.3f), enable(true), pose(kRest), at(0.95f)},
         {"reversed", "forward", "canStart", "started", "progress 0.50", "reversed", "canStart"}},
        // A "can start" told on entering rest must be taken back when the arm
        // drops, whatever pose follows.
        {"rest above 0.88, then wave in, then the arm below 0.8",
         {pose(kWaveIn), hold(0.95f, 3), pose(kRest), pose(kWaveIn), at(0.7f)},
         {"canStart", "cannotStart"}},
        {"leaving rest above 0.88 announces once and is taken back",
         {pose(kWaveIn), hold(0.95f, 3), enable(false), pose(kRest), enable(true), pose(kFingersSpread), at(0.5f)},
         {"canStart", "cannotStart"}},
    };
    // Both directions are held to the same log, so a failure in the second check alone points to
    // the handling of the arm direction.
    for (const PullDownRow& row : rows) {
        EXPECT_THAT(runPullDown(row, false), ElementsAreArray(row.log)) << row.name;
        EXPECT_THAT(runPullDown(row, true), ElementsAreArray(row.log)) << row.name << " (x toward the elbow)";
    }
}

// --- Fist twist --------------------------------------------------------------

struct TwistRow {
    const char* name;
    // Part of the row because the arm decides which side needs the longer twist.
    vav::Arm arm;
    std::vector<Step> script;
    std::vector<std::string> log;
};

// Like runPullDown(), but the log mixes the signals of the common AdvancedGestureInformer base
// with the detector's own left and right ones. Their order counts: the side is reported before
// "detected".
std::vector<std::string> runTwist(const TwistRow& row, bool elbow)
{
    Armband armband(row.arm, elbow);
    FistTwistGestureDetector detector;
    detector.setVav(armband.qvav.get());
    std::vector<std::string> log;
    QObject::connect(&detector, &AdvancedGestureInformer::began, [&] { log.push_back("began"); });
    QObject::connect(&detector, &AdvancedGestureInformer::cancelled, [&] { log.push_back("cancelled"); });
    QObject::connect(&detector, &AdvancedGestureInformer::detected, [&] { log.push_back("detected"); });
    // NaN gets an entry of its own, because printf may spell it with or without a sign.
    QObject::connect(&detector, &AdvancedGestureInformer::progressChanged,
                     [&](float p) { log.push_back(std::isnan(p) ? "progress nan" : "progress " + fixed(p)); });
    QObject::connect(&detector, &FistTwistGestureDetector::fistTwistLeftGestureDetected, [&] { log.push_back("left"); });
    QObject::connect(&detector, &FistTwistGestureDetector::fistTwistRightGestureDetected,
                     [&] { log.push_back("right"); });
    // Enable and Allow are the switches this detector has; a Reverse step is ignored.
    armband.play(row.script, [&](const Step& s) {
        if (s.kind == Step::Enable)
            detector.setEnabled(s.a != 0.0f);
        else if (s.kind == Step::Allow) {
            detector.setLeftAllowed(s.a != 0.0f);
            detector.setRightAllowed(s.b != 0.0f);
        }
    });
    return log;
}

// Progress is the twist since the fist closed, divided by the angle that side needs: on the left
// arm 0.15 rad toward negative and 0.25 toward positive, on the right arm the other way round.
// From 0.1 to 0.02 on the left arm is -0.08 / 0.15 = -0.53; at -0.06 the quotient is -1.07, which
// is clamped to -1.00 and fires.
TEST(FistTwistGestureDetectorTest, ScriptsGiveTheirLogsForEitherArmDirection)
{
    const auto left = vav::Arm::Left;
    const auto right = vav::Arm::Right;
    // Steps are added up one by one. From 3.1 to -3.1 the difference of -6.2 is wrapped to 0.083,
    // and 0.083 / 0.15 = 0.55. The weight scales the step: 0.16 * 0.25 / 0.15 = 0.27. Where right
    // is not allowed, the jump to 0.4 is clamped away and not remembered, so going back to 0.3
    // counts as -0.1 / 0.15 = -0.67. After "detected" the same fist gives no more entries, as the
    // last sample of that row shows.
    const std::vector<TwistRow> rows = {
        {"left arm: 0.15 rad toward negative reaches the left end", left,
         {at(0, 0.1f), pose(kFist), at(0, 0.02f), at(0, -0.06f)},
         {"began", "progress -0.53", "progress -1.00", "left", "detected"}},
        {"left arm: the positive side needs 0.25 rad", left,
         {at(0, 0), pose(kFist), at(0, 0.16f), at(0, 0.26f), pose(kRest)},
         {"began", "progress 0.64", "progress 1.00", "right", "detected"}},
        {"right arm: the divisors swap", right,
         {at(0, 0), pose(kFist), at(0, 0.08f), at(0, 0.16f), pose(kRest)},
         {"began", "progress 0.53", "progress 1.00", "right", "detected"}},
        {"right arm: 0.16 rad toward negative is not enough", right,
         {at(0, 0), pose(kFist), at(0, -0.16f), pose(kRest)},
         {"began", "progress -0.64", "cancelled"}},
        {"across the half turn the step is wrapped", right,
         {at(0, 3.1f), pose(kFist), at(0, -3.1f)},
         {"began", "progress 0.55"}},
        {"weight 0.25 when the rate is all across the forearm", right,
         {gyro(0, 6, 8), at(0, 0), pose(kFist), at(0, 0.16f)},
         {"began", "progress 0.27"}},
        {"weight 0.625 at three quarters across", right,
         {gyro(0.6614378f, 0.75f, 0), at(0, 0), pose(kFist), at(0, 0.16f)},
         {"began", "progress 0.67"}},
        {"weight 1.0 below half across", right,
         {gyro(10, 2, 0), at(0, 0), pose(kFist), at(0, 0.12f)},
         {"began", "progress 0.80"}},
        {"an all-zero gyroscope sample weighs 1.0", right,
         {gyro(0, 10, 0), gyro(0, 0, 0), at(0, 0), pose(kFist), at(0, 0.12f)},
         {"began", "progress 0.80"}},
        {"right not allowed: clamped at 0, only left fires", left,
         {allow(true, false), at(0, 0), pose(kFist), at(0, 0.4f), at(0, 0.3f), at(0, 0.2f), at(0, 0.05f)},
         {"began", "progress 0.00", "progress -0.67", "progress -1.00", "left", "detected"}},
        {"left not allowed: clamped at 0", left,
         {allow(false, true), at(0, 0), pose(kFist), at(0, -0.5f), pose(kRest)},
         {"began", "progress 0.00", "cancelled"}},
        {"releasing the fist cancels; a new fist starts from zero", right,
         {at(0, 0), pose(kFist), at(0, 0.08f), pose(kRest), pose(kFist), at(0, 0.16f)},
         {"began", "progress 0.53", "cancelled", "began", "progress 0.53"}},
        {"disabled while tracking cancels, and stays deaf while off", right,
         {at(0, 0), pose(kFist), enable(false), pose(kRest), pose(kFist), at(0, 0.5f)},
         {"began", "cancelled"}},
        // A fist right after re-enabling has no reference yet: the first
        // sample becomes it instead of the twist staying blind.
        {"a fist before the first sample after a re-enable still twists", left,
         {at(0, 0.3f), enable(false), enable(true), pose(kFist), at(0, 0.0f), at(0, -0.08f), at(0, -0.16f)},
         {"began", "progress -0.53", "progress -1.00", "left", "detected"}},
        {"samples without a fist do nothing", right,
         {at(0, 0), at(0, 1.0f), pose(kRest), at(0, -1.0f)},
         {}},
    };
    for (const TwistRow& row : rows) {
        EXPECT_THAT(runTwist(row, false), ElementsAreArray(row.log)) << row.name;
        EXPECT_THAT(runTwist(row, true), ElementsAreArray(row.log)) << row.name << " (x toward the elbow)";
    }
}

TEST(FistTwistGestureDetectorTest, WeightBands)
{
    // The weight depends on the share of the rate that lies across the forearm, the length of (y,
    // z) over the whole length. Up to a share of 0.5 it is 1.0, then it falls in a straight line
    // to 0.25 at a share of 1. For (1, 1, 0) the share is 0.7071 and the weight 1 - 1.5 * 0.2071 =
    // 0.6893. A zero vector has no share and weighs 1.0.
    const struct {
        QVector3D gyro;
        float weight;
    } rows[] = {
        {{0, 0, 0}, 1.0f},         {{5, 0, 0}, 1.0f},        {{3, 1, 1}, 1.0f},
        {{1, 1, 0}, 0.6893398f},   {{0, 3, 4}, 0.25f},       {{0.8660254f, 0.5f, 0}, 1.0f},
    };
    for (const auto& row : rows)
        EXPECT_NEAR(FistTwistGestureDetector::weight(row.gyro), row.weight, 1e-5) << row.gyro.x() << row.gyro.y();
}

// --- Movement ------------------------------------------------------------------

TEST(MovementGestureDetectorTest, MovingAboveThreeDegreesPerSecondAcrossTheForearm)
{
    for (bool elbow : {false, true}) {
        Armband armband(vav::Arm::Right, elbow);
        MovementGestureDetector detector;
        // Starts switched off, yet the samples below are still judged, because this detector does
        // not look at the flag.
        EXPECT_FALSE(detector.isEnabled());
        detector.setVav(armband.qvav.get());
        std::vector<std::string> log;
        QObject::connect(&detector, &MovementGestureDetector::movementGestureDetectorMovingChanged,
                         [&] { log.push_back(detector.isMoving() ? "moving" : "still"); });

        armband.sendGyro({0, 3.0f, 0});    // exactly 3: not moving
        armband.sendGyro({50, 0, 0});      // about the forearm only
        armband.sendGyro({0, 2.4f, 1.9f}); // 3.06 across
        armband.sendGyro({0, 0, -4});      // still moving: no signal
        // The length across is now 1.41, below the threshold, so "still" is logged.
        armband.sendGyro({0, 1, 1});
        detector.setEnabled(false); // the flag is not consulted
        armband.sendGyro({0, 0, 9});
        // Losing the sync ends the movement at once, without waiting for a slow sample, and the
        // next fast sample starts a new one.
        Q_EMIT armband.qvav->armUnsynced(5);
        armband.sendGyro({0, 9, 0});
        Q_EMIT armband.qvav->disconnected(6);
        // Repeated on purpose: the detector is already still, so the second disconnect must not
        // add an entry.
        Q_EMIT armband.qvav->disconnected(7);
        // The entries come from the 3.06 sample, the 1.41 sample, the 9 sent after
        // setEnabled(false), the unsync, the next 9 and the first disconnect.
        EXPECT_THAT(log, ElementsAre("moving", "still", "moving", "still", "moving", "still")) << elbow;
    }
}

TEST(MovementGestureDetectorTest, FollowingAnotherArmbandStopsBeforeTheSwitch)
{
    Armband first;
    Armband second(vav::Arm::Left, false, 0x77);
    MovementGestureDetector detector;
    detector.setVav(first.qvav.get());
    first.sendGyro({0, 10, 0});
    ASSERT_TRUE(detector.isMoving());
    QVav* followedWhenStopped = first.qvav.get();
    // Asks the detector, at the moment of the signal, whom it follows. It must still be the first
    // armband, so that a listener can tell which one stopped moving.
    QObject::connect(&detector, &MovementGestureDetector::movementGestureDetectorMovingChanged,
                     [&] { followedWhenStopped = detector.vav(); });
    detector.setVav(second.qvav.get());
    EXPECT_FALSE(detector.isMoving());
    EXPECT_EQ(followedWhenStopped, first.qvav.get());
    first.sendGyro({0, 10, 0});
    EXPECT_FALSE(detector.isMoving()) << "the old armband is no longer heard";
    // The detector starts from still on the new armband, and this one sample is enough to set it
    // moving.
    second.sendGyro({0, 10, 0});
    EXPECT_TRUE(detector.isMoving());
}

// --- Pitch mapping -----------------------------------------------------------

TEST(PitchMappingGestureDetectorTest, MeanOfTheLast35PitchesAndTheLatestPitchPlusAnOffset)
{
    for (bool elbow : {false, true}) {
        Armband armband(vav::Arm::Right, elbow);
        PitchMappingGestureDetector detector;
        detector.setVav(armband.qvav.get());
        // The spies keep the arguments of each emission, so the first and the last mapping can
        // both be examined after the loop.
        QSignalSpy mapped(&detector, &PitchMappingGestureDetector::pitchMappingUpdated);
        QSignalSpy absolute(&detector, &PitchMappingGestureDetector::absolutePitchMappingUpdated);
        QSignalSpy selected(&detector, &PitchMappingGestureDetector::pitchMappingDetectedSelection);

        // 40 samples are more than the 35 averaged, so the first five, 0.00 to 0.04, must have
        // dropped out of the mean.
        for (int i = 0; i < 40; ++i)
            armband.sendOrientation(0.01f * static_cast<float>(i), 0.0f);
        ASSERT_EQ(mapped.size(), 40);
        // The last 35 pitches are 0.05 .. 0.39, mean 0.22.
        EXPECT_NEAR(mapped.last().at(0).toFloat(), 0.22f + 0.4f, 1e-4) << elbow;
        EXPECT_NEAR(absolute.last().at(0).toFloat(), 0.39f + 0.4f, 1e-4) << elbow;
        // With a single sample in the history the mean is that sample: 0 plus the offset of 0.4.
        EXPECT_NEAR(mapped.first().at(0).toFloat(), 0.4f, 1e-4);

        armband.sendPose(kFist);
        armband.sendPose(kFingersSpread);
        // Of the two poses just sent, fingers spread selects and the fist does not.
        EXPECT_EQ(selected.size(), 1);

        // Switching off empties the history; while off nothing is heard.
        detector.setEnabled(false);
        armband.sendOrientation(-0.5f, 0.0f);
        armband.sendPose(kFingersSpread);
        // Both counts are unchanged, so neither the sample nor the pose was heard while the
        // detector was off.
        EXPECT_EQ(mapped.size(), 40);
        EXPECT_EQ(selected.size(), 1);
        detector.setEnabled(true);
        armband.sendOrientation(-0.2f, 0.0f);
        // The mean of one sample, -0.2 + 0.4. Had the old pitches stayed in the history, 34 of
        // them would still count and the result would be about 0.61.
        EXPECT_NEAR(mapped.last().at(0).toFloat(), 0.2f, 1e-4);
        EXPECT_NEAR(absolute.last().at(0).toFloat(), 0.2f, 1e-4);
    }
}

// --- Pose hold -----------------------------------------------------------------

TEST(PoseHoldGestureDetectorTest, HoldingRepeatsDetectionAndReleasingAlwaysCancels)
{
    Armband armband;
    // 120 ms: progress every 40 ms.
    PoseHoldGestureDetector detector(kWaveIn, 120);
    detector.setVav(armband.qvav.get());
    std::vector<std::string> log;
    QObject::connect(&detector, &AdvancedGestureInformer::began, [&] { log.push_back("began"); });
    QObject::connect(&detector, &AdvancedGestureInformer::cancelled, [&] { log.push_back("cancelled"); });
    QObject::connect(&detector, &AdvancedGestureInformer::detected, [&] { log.push_back("detected"); });
    QObject::connect(&detector, &AdvancedGestureInformer::progressChanged,
                     [&](float p) { log.push_back("progress " + fixed(p)); });
    const auto count = [&](const std::string& entry) { return std::count(log.begin(), log.end(), entry); };

    armband.sendPose(kFist);
    EXPECT_TRUE(log.empty()) << "another pose";
    armband.sendPose(kWaveIn);
    // Waits for two detections within one hold, which shows that holding on repeats them. The wait
    // also gives the timers a chance to run.
    ASSERT_TRUE(bridgetest::eventually([&] { return count("detected") >= 2; }));
    armband.sendPose(kRest);
    // At least began, two detections, cancelled and some progress steps.
    ASSERT_GE(log.size(), 6u);
    EXPECT_EQ(log.front(), "began");
    EXPECT_EQ(log.back(), "cancelled");
    // Progress grows by thirds past 1.0; the first detection comes after
    // the second step.
    std::vector<std::string> steps;
    // Progress is picked out and checked by itself, because a detection may fall before or after
    // the third step: both are due at 120 ms.
    for (const std::string& entry : log) {
        if (entry.rfind("progress", 0) == 0)
            steps.push_back(entry);
    }
    // Guards the next check, which takes the first four entries and would run past the end of a
    // shorter list.
    ASSERT_GE(steps.size(), 4u);
    EXPECT_THAT(std::vector<std::string>(steps.begin(), steps.begin() + 4),
                ElementsAre("progress 0.33", "progress 0.67", "progress 1.00", "progress 1.33"));
    // For the same reason the detection is compared with the second step, due at 80 ms, and not
    // with the third.
    const auto firstDetection = std::find(log.begin(), log.end(), "detected");
    EXPECT_LT(std::find(log.begin(), log.end(), "progress 0.67"), firstDetection);
    // Cancelling sets the progress back to zero, though the log has no entry for it.
    EXPECT_EQ(detector.progress(), 0.0f);

    // Released before the hold time: cancelled, no detection.
    log.clear();
    // The two poses follow each other without an event loop in between, so no timer can fire and
    // no progress appears.
    armband.sendPose(kWaveIn);
    armband.sendPose(kFist);
    EXPECT_THAT(log, ElementsAre("began", "cancelled"));

    // Switched off while holding: cancelled, timers stopped; off, the pose
    // starts nothing.
    log.clear();
    armband.sendPose(kWaveIn);
    detector.setEnabled(false);
    // Neither the release nor the new hold may log anything: the cancel has already been sent by
    // setEnabled(false).
    armband.sendPose(kRest);
    armband.sendPose(kWaveIn);
    // A condition that never holds makes this a plain wait of 300 ms with events still processed.
    // That is more than two hold times, so a timer left running would add entries to the log.
    bridgetest::eventually([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_THAT(log, ElementsAre("began", "cancelled"));
}

// --- Provider and QML ------------------------------------------------------------

TEST(AdvancedGestureProviderTest, ReEmitsWithTypeAndArmbandAddress)
{
    Armband armband(vav::Arm::Right, false, 0x112233445566);
    AdvancedGestureProvider provider;
    FistTwistGestureDetector twist;
    // A hold time of 1000 ms, so its timer stays out of this test; the detection is emitted by
    // hand below.
    PoseHoldGestureDetector hold(kWaveIn, 1000);
    provider.addInformer(&twist);
    provider.addInformer(&hold);
    std::vector<std::string> log;
    // The type appears as its number, 0 for the twist and 1 for the pose hold, followed by the
    // address in decimal.
    const auto entry = [](const char* what, AdvancedGestureType type, uint64_t mac) {
        return std::string(what) + " " + std::to_string(type) + " " + std::to_string(mac);
    };
    QObject::connect(&provider, &AdvancedGestureProvider::began,
                     [&](AdvancedGestureType t, uint64_t mac) { log.push_back(entry("began", t, mac)); });
    QObject::connect(&provider, &AdvancedGestureProvider::cancelled,
                     [&](AdvancedGestureType t, uint64_t mac) { log.push_back(entry("cancelled", t, mac)); });
    QObject::connect(&provider, &AdvancedGestureProvider::detected,
                     [&](AdvancedGestureType t, uint64_t mac) { log.push_back(entry("detected", t, mac)); });
    QObject::connect(&provider, &AdvancedGestureProvider::progressChanged,
                     [&](float p, AdvancedGestureType t, uint64_t mac) {
                         log.push_back(entry("progress", t, mac) + " " + fixed(p));
                     });

    // An informer without an armband is still passed on, with 0 as the address.
    Q_EMIT hold.began(); // follows no armband yet
    // The twist gets the armband first. Both detectors react to the wave-in pose below, and the
    // log expects the twist's "cancelled" ahead of the hold's "began".
    twist.setVav(armband.qvav.get());
    hold.setVav(armband.qvav.get());
    // Gives the twist its reference roll before the fist closes, so the next sample counts as 0.08
    // / 0.15 = 0.53.
    armband.sendOrientation(0, 0);
    armband.sendPose(kFist);
    armband.sendOrientation(0, 0.08f);
    // One pose with two effects: it releases the fist, which cancels the twist, and it starts the
    // hold.
    armband.sendPose(kWaveIn);
    Q_EMIT hold.detected();
    provider.removeInformer(&twist);
    // The twist begins again with this fist and is cancelled by the rest pose, but after
    // removeInformer() neither reaches the log. The hold is still attached, so its cancel is the
    // last entry.
    armband.sendPose(kFist);
    armband.sendPose(kRest);

    const std::string mac = std::to_string(0x112233445566ull);
    EXPECT_THAT(log, ElementsAre("began 1 0", "began 0 " + mac, "progress 0 " + mac + " 0.53", "cancelled 0 " + mac,
                                 "began 1 " + mac, "detected 1 " + mac, "cancelled 1 " + mac));
}

TEST(AppsQmlTypesTest, GestureTypesAreRegisteredInTheModule)
{
    bridgetest::qtTestApp();
    // Has to run before a component imports the module, or the import below would fail.
    registerAppsQmlTypes();
    QQmlEngine engine;

    QQmlComponent reading(&engine);
    // Reads two enum values and creates one AdvancedGestureType, which shows that the type can be
    // instantiated as well as used for its names.
    reading.setData(R"(
        import QtQml 2.15
        import com.virovov.qml 1.0
        QtObject {
            property int twist: AdvancedGestureType.FistTwistGesture
            property int hold: AdvancedGestureType.PoseHoldGesture
            property QtObject holder: AdvancedGestureType {}
        }
    )", QUrl(QStringLiteral("qrc:/gesture-types.qml")));
    // create() hands ownership to the caller and returns null if the text did not compile; the
    // check below then prints the QML error.
    std::unique_ptr<QObject> object(reading.create());
    ASSERT_NE(object, nullptr) << reading.errorString().toStdString();
    // These are the same numbers that the provider test expects for its two detectors.
    EXPECT_EQ(object->property("twist").toInt(), 0);
    EXPECT_EQ(object->property("hold").toInt(), 1);
    EXPECT_NE(object->property("holder").value<QObject*>(), nullptr);

    // These two types are known to QML by name, but must refuse to be created there.
    for (const char* name : {"AdvancedGestureProvider", "AdvancedGestureInformer"}) {
        QQmlComponent making(&engine);
        making.setData(QByteArray("import com.virovov.qml 1.0\n") + name + " {}\n",
                       QUrl(QStringLiteral("qrc:/gesture-make.qml")));
        EXPECT_TRUE(making.isError()) << name;
        // Checking the message tells the refusal apart from an unknown type or a failed import,
        // which would be errors too. Only part of the text is compared, as errorString() adds the
        // URL and the position.
        EXPECT_TRUE(making.errorString().contains(QStringLiteral("This type cannot be instantiated in QML.")))
            << making.errorString().toStdString();
    }
}

} // namespace
