// QVav without a hub: over a recording armband, its value texts, its state
// handlers and the error policy of each command.

#include "bridge/hub/QVav.h"
#include "bridge/hub/QVavDirectListener.h"
#include "bridge/hub/QVavListener.h"
#include "bridge/hub/VavValueText.h"
#include "tests/bridge/support/FakeVavDevice.h"
#include "tests/bridge/support/QtTestApp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QMetaType>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using bridgetest::FakeVavDevice;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Written so that the lowest byte comes first in the text form: 0x060504030201 reads
// "01-02-03-04-05-06". Six different bytes make a swapped order show up.
constexpr std::uint64_t kMac = 0x060504030201ULL;

struct WordCase {
    int level;
    const char* word;
};

TEST(BatteryLevelWord, BoundariesOfEachWord)
{
    // Both ends of each range stand here, so moving a limit by one fails a row: 0 to 5, 6 to 15,
    // 16 to 60, 61 to 95 and 96 to 100. The rows outside 0 to 100 matter too, because -1 is what
    // batteryLevel() gives when no level is stored, and 255 is what the change signal carries
    // then.
    const WordCase cases[] = {{0, "very-low"}, {5, "very-low"}, {6, "low"},     {15, "low"},
                              {16, "medium"},  {60, "medium"},  {61, "high"},   {95, "high"},
                              {96, "full"},    {100, "full"},   {101, "unknown"}, {255, "unknown"},
                              {-1, "unknown"}};
    for (const WordCase& c : cases)
        EXPECT_EQ(batteryLevelWord(c.level).toStdString(), c.word) << "level " << c.level;
}

// Shared by the tests of isFirmwareVersionNewer and isFirmwareVersionGreater. In the second one,
// the field newer holds the expected answer to "greater".
struct NewerCase {
    vav::FirmwareVersion a;
    vav::FirmwareVersion b;
    bool newer;
};

TEST(FirmwareVersionNewer, OnlyMinorAndPatchOfTheSameMajorCount)
{
    const NewerCase cases[] = {
        {{2, 0, 0, 0}, {1, 9, 9, 0}, false}, // another major is never newer
        {{1, 2, 0, 0}, {1, 1, 9, 0}, true},
        {{1, 1, 2, 0}, {1, 1, 1, 0}, true},
        {{1, 1, 1, 0}, {1, 1, 1, 0}, false},
        {{1, 1, 1, 9}, {1, 1, 1, 0}, false}, // the fourth part is not compared
        {{1, 1, 0, 0}, {1, 1, 1, 0}, false},
    };
    for (const NewerCase& c : cases) {
        // The comparison has a direction: a is the candidate and b the version it is held against,
        // so equal versions must give false.
        EXPECT_EQ(isFirmwareVersionNewer(c.a, c.b), c.newer)
            << formatFirmwareVersion(c.a).toStdString() << " against " << formatFirmwareVersion(c.b).toStdString();
    }
    EXPECT_EQ(formatFirmwareVersion({1, 5, 111, 7}).toStdString(), "1.5.111.7");
}

// The field expected counts only where parses is true. A failing row leaves it empty and is
// checked against the untouched value instead.
struct ParseCase {
    const char* text;
    bool parses;
    vav::FirmwareVersion expected;
};

TEST(FirmwareVersionText, ParsesExactlyFourDecimalPartsWithin32Bits)
{
    const vav::FirmwareVersion untouched{9, 8, 7, 6};
    // 4294967295 is the largest 32-bit unsigned value and must pass, while 4294967296 must fail
    // instead of wrapping to 0. Leading zeros are accepted, but a sign or a space is not, though
    // common number parsers let some of these through.
    const ParseCase cases[] = {
        {"1.5.19.2", true, {1, 5, 19, 2}},
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"4294967295.0.0.1", true, {4294967295u, 0, 0, 1}},
        {"01.5.19.2", true, {1, 5, 19, 2}},
        {"1.5.19", false, {}},
        {"1.5..2", false, {}},
        {"1.5.x.2", false, {}},
        {"1.5.19.4294967296", false, {}}, // one past 32 bits
        {"1.5.19.99999999999", false, {}},
        {"+1.5.19.2", false, {}},
        {"1.5.19.-2", false, {}},
        {" 1.5.19.2", false, {}},
        {"1.5.19.2.0", false, {}}, // five parts
        {"", false, {}},
        {"1.5", false, {}},
    };
    for (const ParseCase& c : cases) {
        // Set anew for each row, so that the result of an earlier successful parse cannot be
        // mistaken for this one's.
        vav::FirmwareVersion out = untouched;
        EXPECT_EQ(parseFirmwareVersion(out, QString::fromUtf8(c.text)), c.parses) << c.text;
        EXPECT_EQ(out, c.parses ? c.expected : untouched) << c.text;
    }
}

TEST(FirmwareVersionText, ShortFormAndGreaterByMajorMinorPatch)
{
    EXPECT_EQ(formatFirmwareVersionShort({1, 5, 19, 2}).toStdString(), "1.5.19");
    // The largest unsigned part would print as -1 if it passed through a signed 32-bit type, and
    // the 10 shows that a trailing zero digit is kept.
    EXPECT_EQ(formatFirmwareVersionShort({4294967295u, 0, 10, 0}).toStdString(), "4294967295.0.10");

    const NewerCase cases[] = {
        {{2, 0, 0, 0}, {1, 9, 9, 0}, true}, // a greater major wins, unlike "newer"
        {{1, 9, 9, 0}, {2, 0, 0, 0}, false},
        {{1, 6, 0, 0}, {1, 5, 19, 0}, true},
        {{1, 5, 20, 0}, {1, 5, 19, 9}, true},
        {{1, 5, 19, 2}, {1, 5, 19, 1}, false}, // the hardware revision is ignored
        {{1, 5, 19, 0}, {1, 5, 19, 0}, false},
        {{1, 4, 99, 0}, {1, 5, 0, 0}, false},
    };
    for (const NewerCase& c : cases) {
        EXPECT_EQ(isFirmwareVersionGreater(c.a, c.b), c.newer)
            << formatFirmwareVersion(c.a).toStdString() << " against " << formatFirmwareVersion(c.b).toStdString();
    }
    // The same pair goes through both functions to pin down where they differ: 2.0.0 is greater
    // than 1.9.9, yet does not count as newer because the major differs.
    EXPECT_TRUE(isFirmwareVersionGreater({2, 0, 0, 0}, {1, 9, 9, 0}));
    EXPECT_FALSE(isFirmwareVersionNewer({2, 0, 0, 0}, {1, 9, 9, 0}));
}

// A queued signal whose argument type name is unknown is dropped at run time
// with only a warning, so every name the hub signals spell must resolve, to
// the type it stands for on this platform, also after a second registration.
TEST(HubMetaTypes, EveryNameTheSignalsSpellIsKnown)
{
    // The listeners are only constructed, not used further. Two of each kind exist so that the
    // lookups below also run after repeated construction.
    QVavListener first;
    QVavListener second;
    QVavDirectListener direct;
    QVavDirectListener directAgain;
    // Qt resolves queued arguments by the spelled name, and the 64-bit integer alias stands for
    // different built-in types on different platforms. Comparing ids therefore checks that the
    // name leads to the matching type, not just that it is known.
    EXPECT_EQ(QMetaType::type("uint64_t"), qMetaTypeId<std::uint64_t>());
    EXPECT_EQ(QMetaType::type("int8_t"), qMetaTypeId<std::int8_t>());
    EXPECT_EQ(QMetaType::type("uint8_t"), qMetaTypeId<std::uint8_t>());
    for (const char* name : {"vav::Vav*", "vav::Pose", "vav::Arm", "vav::XDirection", "vav::WarmupState",
                             "vav::WarmupResult", "vav::Quaternion<float>", "vav::FirmwareVersion",
                             "vav::Vector3<float>", "std::vector<int8_t>", "vav_direct::MotionEvent",
                             "vav_direct::SyncResult", "std::vector<int>", "std::vector<float>", "QList<int8_t>"})
        EXPECT_NE(QMetaType::type(name), int(QMetaType::UnknownType)) << name;
}

// Gives each test a new QVav over a fake device. The state object is shared with that device, so a
// test can make commands fail, change reported values and read the recorded calls after the device
// has been handed over.
class QVavTest : public ::testing::Test {
protected:
    QVavTest()
    {
        // Must come before the QVav is built, since its timers need a Qt application to deliver
        // their events.
        bridgetest::qtTestApp();
        vav = std::make_unique<QVav>(nullptr, FakeVavDevice::make(kMac, &state), vav::FirmwareVersion{1, 5, 3, 2});
        // From here on the device writes its calls to log as well as to state->calls. It has to
        // follow make(), which fills in state.
        state->sharedLog = &log;
    }

    // Logs the signal by `name` into the same log as the device's calls.
    template <typename... Args>
    void logSignal(void (QVav::*signal)(Args...), const char* name)
    {
        // The void return type in the parameter picks the signal where a getter shares its name,
        // as with armSynced. Without a receiver object the lambda runs directly during the emit,
        // so log keeps the true order of signals and device calls. The name is kept as a bare
        // pointer and must outlive the connection, which string literals do.
        QObject::connect(vav.get(), signal, [this, name](Args...) { log.push_back(name); });
    }

    std::shared_ptr<FakeVavDevice::State> state;
    std::unique_ptr<QVav> vav;
    // One sequence for signals and device calls, for tests that check the order between the two.
    // Tests that care only about commands read state->calls.
    std::vector<std::string> log;
};

TEST_F(QVavTest, FreshArmbandHasNoPoseNoBatteryAndIsDisconnected)
{
    EXPECT_EQ(vav->poseType(), 65535u);
    EXPECT_EQ(vav->batteryLevel(), -1);
    EXPECT_FALSE(vav->isConnected());
    EXPECT_FALSE(vav->armSynced());
    EXPECT_EQ(vav->macAddress(), kMac);
    EXPECT_EQ(vav->macAddressAsString().toStdString(), "01-02-03-04-05-06");
    EXPECT_EQ(vav->firmwareVersionAsString().toStdString(), "1.5.3.2");
    // The unlock pose is the device's, read at each call: unknown until the
    // armband reports it.
    EXPECT_EQ(vav->unlockPose(), 65535u);
    // Changes the device's answer behind the armband's back. The next call must return 4, which a
    // value cached at construction would not.
    state->unlockPose = 4;
    EXPECT_EQ(vav->unlockPose(), 4u);
}

// The field changed is the expected return value of setBatteryLevel, which must agree with whether
// the signal was emitted.
struct BatteryStep {
    std::uint8_t level;
    bool changed;
};

struct BatterySequence {
    const char* name;
    std::vector<BatteryStep> steps;
    std::vector<int> emitted;
    int stored;
};

TEST_F(QVavTest, BatterySequencesEmitOnlyChanges)
{
    // An out-of-range level clears the stored one. After 40, the first 150 gives -1 in the getter
    // and 255 in the signal, whose uint8_t cannot hold -1. Further bad levels are then repeats of
    // "nothing stored" and stay silent, as does a bad level on a new armband.
    const BatterySequence sequences[] = {
        {"first level", {{80, true}}, {80}, 80},
        {"repeat is silent", {{80, true}, {80, false}, {79, true}}, {80, 79}, 79},
        {"out of range with nothing stored", {{150, false}}, {}, -1},
        {"out of range after a level", {{40, true}, {150, true}, {150, false}, {200, false}}, {40, 255}, -1},
        {"bounds", {{0, true}, {100, true}, {101, true}}, {0, 100, 255}, -1},
    };
    for (const BatterySequence& s : sequences) {
        // Each sequence needs its own armband, because the stored level decides whether the next
        // one counts as a change.
        QVav fresh(nullptr, FakeVavDevice::make(kMac), vav::FirmwareVersion{});
        std::vector<int> emitted;
        QObject::connect(&fresh, &QVav::batteryLevelChanged,
                         [&](uint64_t, uint8_t level) { emitted.push_back(level); });
        std::vector<bool> changes;
        for (const BatteryStep& step : s.steps)
            changes.push_back(fresh.setBatteryLevel(7, step.level));
        std::vector<bool> expectedChanges;
        for (const BatteryStep& step : s.steps)
            expectedChanges.push_back(step.changed);
        EXPECT_EQ(changes, expectedChanges) << s.name;
        EXPECT_EQ(emitted, s.emitted) << s.name;
        EXPECT_EQ(fresh.batteryLevel(), s.stored) << s.name;
    }
}

// Only Throws is told apart by the assertions below. Swallows and Silent share one expectation, a
// normal return.
enum class Policy { Throws, Swallows, Silent };

struct PolicyCase {
    const char* method;
    std::function<void(QVav&)> invoke;
    // Key into the fake's failures. It names the device's command, which can differ from the QVav
    // method, as setLogEnabled ends in setLogMode.
    const char* failingCommand; // the device command made to fail
    Policy policy;
    const char* call;           // what reaches the device
};

// Each command against a device that refuses it with either kind of error:
// the throwing ones hand the same exception type and message on, the others
// return normally.
TEST_F(QVavTest, ErrorPolicyOfEachCommand)
{
    // The last column also fixes how arguments are translated. An unknown IMU mode 7 is sent as 1,
    // setSleepMode(true) sends 0 and false sends 1, and setClassifier(1) adds a second argument of
    // 0.
    const std::vector<PolicyCase> cases = {
        {"vibrate", [](QVav& v) { v.vibrate(2); }, "vibrate", Policy::Swallows, "vibrate(2)"},
        {"unlock", [](QVav& v) { v.unlock(1); }, "unlock", Policy::Swallows, "unlock(1)"},
        {"lock", [](QVav& v) { v.lock(); }, "lock", Policy::Swallows, "lock()"},
        {"notifyUserAction", [](QVav& v) { v.notifyUserAction(); }, "notifyUserAction", Policy::Swallows,
         "notifyUserAction(0)"},
        {"deepSleep", [](QVav& v) { v.deepSleep(); }, "deepSleep", Policy::Throws, "deepSleep()"},
        {"ping", [](QVav& v) { v.ping(3); }, "ping", Policy::Throws, "ping(3)"},
        {"trimEventQueue", [](QVav& v) { v.trimEventQueue(9); }, "trimEventQueue", Policy::Throws,
         "trimEventQueue(9)"},
        {"setEmgMode", [](QVav& v) { v.setEmgMode(5); }, "setEmgMode", Policy::Throws, "setEmgMode(5)"},
        {"setEmgModeWithParameter", [](QVav& v) { v.setEmgModeWithParameter(2, 200); }, "setEmgModeWithParameter",
         Policy::Throws, "setEmgModeWithParameter(2,200)"},
        {"setImuMode", [](QVav& v) { v.setImuMode(7); }, "setImuMode", Policy::Throws, "setImuMode(1)"},
        {"setSleepMode(true)", [](QVav& v) { v.setSleepMode(true); }, "setSleepMode", Policy::Throws,
         "setSleepMode(0)"},
        {"setSleepMode(false)", [](QVav& v) { v.setSleepMode(false); }, "setSleepMode", Policy::Throws,
         "setSleepMode(1)"},
        {"setLogEnabled", [](QVav& v) { v.setLogEnabled(true); }, "setLogMode", Policy::Silent, "setLogMode(1)"},
        {"setClassifier", [](QVav& v) { v.setClassifier(1); }, "setActiveClassifier", Policy::Silent,
         "setActiveClassifier(1,0)"},
        {"setClassifierEnabled", [](QVav& v) { v.setClassifierEnabled(true); }, "setClassifierMode", Policy::Silent,
         "setClassifierMode(1)"},
    };
    for (const PolicyCase& c : cases) {
        // Two unrelated branches of the standard exceptions are used, so a handler that catches
        // just one of them, or rethrows as another type, is noticed.
        for (auto failure : {FakeVavDevice::Failure::RuntimeError, FakeVavDevice::Failure::InvalidArgument}) {
            std::shared_ptr<FakeVavDevice::State> s;
            QVav fresh(nullptr, FakeVavDevice::make(kMac, &s), vav::FirmwareVersion{});
            s->failures[c.failingCommand] = failure;
            const bool invalid = failure == FakeVavDevice::Failure::InvalidArgument;
            SCOPED_TRACE(std::string(c.method) + (invalid ? " invalid argument" : " runtime error"));
            try {
                c.invoke(fresh);
                // Reached only if the command returned normally, which is wrong for a throwing
                // one.
                EXPECT_NE(c.policy, Policy::Throws) << "the refusal was lost";
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(c.policy, Policy::Throws);
                EXPECT_TRUE(invalid) << "kind changed";
                EXPECT_EQ(std::string(e.what()), std::string(c.failingCommand) + " refused");
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(c.policy, Policy::Throws);
                EXPECT_FALSE(invalid) << "kind changed";
                EXPECT_EQ(std::string(e.what()), std::string(c.failingCommand) + " refused");
            }
            // The fake records a call even when it refuses it. Exactly one entry means the command
            // did reach the device and was not retried.
            EXPECT_THAT(s->calls, ElementsAre(c.call));
        }
    }
}

TEST_F(QVavTest, ModeSettersMapTheirValues)
{
    // Modes 4 and 6 send nothing, so seven calls leave five entries: 0, 1, 2, 3 and 5.
    for (uint mode : {0u, 1u, 2u, 3u, 4u, 5u, 6u})
        vav->setEmgMode(mode);
    // Unlike the EMG setter, this one replaces an unknown value instead of dropping it: 4 goes out
    // as 1, the last entry in the expected list.
    for (uint mode : {0u, 1u, 2u, 3u, 4u})
        vav->setImuMode(mode);
    EXPECT_THAT(state->calls, ElementsAre("setEmgMode(0)", "setEmgMode(1)", "setEmgMode(2)", "setEmgMode(3)",
                                          "setEmgMode(5)", "setImuMode(0)", "setImuMode(1)", "setImuMode(2)",
                                          "setImuMode(3)", "setImuMode(1)"));
}

TEST_F(QVavTest, SetNameReportsFailureOnlyThroughItsResult)
{
    std::vector<QString> names;
    QObject::connect(vav.get(), &QVav::nameChanged, [&](QString name) { names.push_back(name); });
    EXPECT_TRUE(vav->setName(QStringLiteral("Ärmel")));
    EXPECT_EQ(state->name, "\xC3\x84rmel") << "sent as UTF-8";
    EXPECT_EQ(vav->getName(), QStringLiteral("Ärmel"));
    state->failures["setName"] = FakeVavDevice::Failure::RuntimeError;
    EXPECT_FALSE(vav->setName(QStringLiteral("other")));
    // One entry only: the refused rename returned false and emitted no nameChanged.
    EXPECT_EQ(names, std::vector<QString>{QStringLiteral("Ärmel")});
}

// A refused battery request must not cost the armband its connected state.
TEST_F(QVavTest, ConnectSurvivesARefusedBatteryRequest)
{
    state->failures["requestBatteryLevel"] = FakeVavDevice::Failure::RuntimeError;
    logSignal(&QVav::connected, "connected");
    vav->setConnected(10);
    EXPECT_TRUE(vav->isConnected());
    // The order matters as well: connected is emitted before the battery request, so a refusal
    // comes too late to hold the signal back.
    EXPECT_THAT(log, ElementsAre("connected", "requestBatteryLevel()"));
}

TEST_F(QVavTest, ClassifierDisableEmitsArmSyncedChangedBeforeTheModeIsSent)
{
    // Synced before logging starts, so the armSyncedChanged of this setup stays out of the
    // expected list.
    vav->setArmSynced(1, vav::Arm::Left, vav::XDirection::TowardElbow, 0.5f, vav::WarmupState::Warm);
    logSignal(&QVav::armSyncedChanged, "armSyncedChanged");
    vav->setClassifierEnabled(true);
    EXPECT_TRUE(vav->armSynced());
    // Disabling clears the sync state itself, without waiting for the device to report it, and
    // does so before sending the mode. Enabling leaves the sync state alone.
    vav->setClassifierEnabled(false);
    EXPECT_FALSE(vav->armSynced());
    EXPECT_THAT(log, ElementsAre("setClassifierMode(1)", "armSyncedChanged", "setClassifierMode(0)"));
}

TEST_F(QVavTest, ArmSyncAndUnsyncNotifyOnlyWhatChanged)
{
    logSignal(&QVav::armChanged, "armChanged");
    logSignal(&QVav::xDirectionChanged, "xDirectionChanged");
    logSignal(&QVav::armSyncedChanged, "armSyncedChanged");
    logSignal(&QVav::warmupStateChanged, "warmupStateChanged");
    logSignal(&QVav::warmupResultChanged, "warmupResultChanged");
    logSignal(&QVav::armSynced, "armSynced");
    logSignal(&QVav::armUnsynced, "armUnsynced");
    vav->setArmSynced(1, vav::Arm::Left, vav::XDirection::TowardElbow, 0.5f, vav::WarmupState::Cold);
    // Same arm and warmup state, other direction: only xDirectionChanged and the closing armSynced
    // follow. The rotation changes too, but is read through its getter.
    vav->setArmSynced(2, vav::Arm::Left, vav::XDirection::TowardWrist, 0.25f, vav::WarmupState::Cold);
    vav->setWarmupResult(3, vav::WarmupResult::Success);
    vav->setArmUnsynced(4);
    EXPECT_EQ(vav->rotation(), 0.25f);
    // The first sync gives five entries, the second two and the warmup result one. The unsync adds
    // the last four: it resets sync, warmup state and warmup result, but reports no change of arm
    // or direction.
    EXPECT_THAT(log, ElementsAre("armChanged", "xDirectionChanged", "armSyncedChanged", "warmupStateChanged",
                                 "armSynced", "xDirectionChanged", "armSynced", "warmupResultChanged",
                                 "armSyncedChanged", "warmupStateChanged", "warmupResultChanged", "armUnsynced"));
}

TEST_F(QVavTest, LinearAccelerationStartsFromZeroGravity)
{
    std::vector<QVector3D> linear;
    QObject::connect(vav.get(), &QVav::linearAccelerometerReceived,
                     [&](uint64_t, QVector3D a) { linear.push_back(a); });
    vav->updateLinearAcceleration(1, {0.0f, 0.0f, 1.0f});
    vav->updateLinearAcceleration(2, {0.0f, 0.0f, 1.0f});
    ASSERT_EQ(linear.size(), 2u);
    // Gravity is a running estimate that starts at 0 and keeps 0.8 of its old value plus 0.2 of
    // the new sample. The first sample makes it 0.2, leaving 1.0 - 0.2 = 0.8.
    EXPECT_FLOAT_EQ(linear[0].z(), 0.8f);
    // The same sample again moves gravity to 0.8 * 0.2 + 0.2 = 0.36. For an armband at rest the
    // result thus shrinks step by step towards 0.
    EXPECT_FLOAT_EQ(linear[1].z(), 1.0f - 0.36f);
}

TEST_F(QVavTest, RampRisesInTenStepsAndStopsOnTheEleventhTick)
{
    vav->rampVibrationWithDuration(1000);
    ASSERT_TRUE(vav->isRampRunning());
    // The full list of ten steps below would differ if this call restarted or shortened the first
    // ramp.
    vav->rampVibrationWithDuration(300); // a second ramp while one runs changes nothing
    ASSERT_TRUE(bridgetest::eventually([&] { return !vav->isRampRunning(); }));
    std::vector<std::string> expected;
    // From 65 to 200 in steps of 15 makes ten strengths, each sent with length 100, which together
    // fill the requested 1000.
    for (int strength = 65; strength <= 200; strength += 15)
        expected.push_back("vibrateStep(100," + std::to_string(strength) + ")");
    EXPECT_THAT(state->calls, ElementsAreArray(expected));
}

TEST_F(QVavTest, RampRefusesShortDurationsAndStopsOnARefusedStep)
{
    // These must send nothing either: the expected call list at the end of the test covers the
    // whole test and holds just the one refused step.
    for (int duration : {99, 0, -1000})
        vav->rampVibrationWithDuration(duration);
    EXPECT_FALSE(vav->isRampRunning());

    state->failures["vibrateStep"] = FakeVavDevice::Failure::RuntimeError;
    vav->rampVibrationWithDuration(20000); // long enough that only the failure can end it soon
    ASSERT_TRUE(bridgetest::eventually([&] { return !vav->isRampRunning(); }));
    // A ramp of 20000 has 200 steps of length 100. Spreading the rise of 150 over them gives 0.75,
    // which whole numbers would cut to 0, so the minimum of 1 applies and the first strength is 50
    // + 1 = 51. The single entry shows that no step follows the refusal.
    EXPECT_THAT(state->calls, ElementsAre("vibrateStep(100,51)")) << "a step of at least 1";
}

TEST_F(QVavTest, DisconnectCancelsARunningRampAndRssiPolling)
{
    // Comes first because RSSI polling starts only on a connected armband.
    vav->setConnected(1);
    vav->setRssiPolling(true);
    vav->rampVibrationWithDuration(1000);
    vav->setDisconnected(2);
    EXPECT_FALSE(vav->isRampRunning());
    // The timer is found by its object name, so renaming it in QVav makes findChild return null
    // here.
    EXPECT_FALSE(vav->findChild<QTimer*>("rssiTimer")->isActive());
}

TEST_F(QVavTest, RssiPollingKeepsGoingWhenARequestIsRefused)
{
    state->failures["requestRssi"] = FakeVavDevice::Failure::RuntimeError;
    vav->setRssiPolling(true);
    EXPECT_FALSE(vav->findChild<QTimer*>("rssiTimer")->isActive()) << "polls only while connected";
    // A short interval lets three requests come quickly instead of at the normal pace.
    vav->findChild<QTimer*>("rssiTimer")->setInterval(5);
    vav->setConnected(1);
    vav->setRssiPolling(true);
    EXPECT_TRUE(bridgetest::eventually([&] {
        // Refused requests are recorded too, so a count of three proves that polling outlived at
        // least two refusals.
        return std::count(state->calls.begin(), state->calls.end(), "requestRssi()") >= 3;
    }));
}

// After its hub reset, an armband object reaches no library object: passing
// commands still do nothing, the others fail loudly.
TEST_F(QVavTest, DetachedArmbandReachesNothing)
{
    vav->setConnected(1);
    // Connecting already sent a battery request, which would spoil the check for an empty list at
    // the end.
    state->calls.clear();
    vav->detachFromHub();
    EXPECT_FALSE(vav->isConnected());
    EXPECT_EQ(vav->macAddress(), kMac) << "still known by its address, so registers can drop it";
    // This and the next two commands are among those that return normally on a device error, and
    // they keep that behaviour with no device behind them. ping and setImuMode below belong to the
    // throwing group.
    vav->vibrate(1);
    vav->lock();
    vav->setClassifierEnabled(true);
    EXPECT_THROW(vav->ping(1), std::runtime_error);
    EXPECT_THROW(vav->setImuMode(1), std::runtime_error);
    EXPECT_THAT(state->calls, IsEmpty());
    state->unlockPose = 4;
    // The device now reports 4, but the detached armband no longer asks it and falls back to the
    // unknown pose.
    EXPECT_EQ(vav->unlockPose(), 65535u);
}

} // namespace
