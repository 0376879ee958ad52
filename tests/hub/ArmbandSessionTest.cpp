/*
 * Drives an ArmbandSession through the callbacks a transport would make, with hand-built attribute
 * bytes, and compares what it does with expected lists. The session writes to a fake context and
 * reports to FakeOwner, which keeps events, log lines and notices in the order they come. Tests
 * usually connect by answering the firmware, info and name reads, clear what that recorded,
 * perform one action, and then look at the records. takeCalls() empties the recorded transport
 * calls as it returns them, so a later check sees just the newer ones.
 */
#include "hub/ArmbandSession.h"
#include "hub/common/RuntimeError.h"
#include "hub/gatt/CommandFrames.h"
#include "tests/hub/support/FakeContext.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zizidu;
using hubtest::FakeContext;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Bytes = std::vector<std::uint8_t>;

namespace {

// 0x0553005E0000 reads "00-00-5e-00-53-05".
constexpr std::uint64_t kAddress = 0x0553005E0000ull;
// Recorded transport calls carry this number first, as in "read 1 0x17" or "disconnect 1".
constexpr std::uint8_t kConnection = 1;

// Stands in for the owner of a session and records each report as it comes. Events, log lines and
// notices go to separate lists, so a test sees the order within a list but not between two lists.
class FakeOwner : public ISessionOwner {
public:
    FakeContext context;
    std::vector<Event> events;
    std::vector<std::string> logLines;
    // Owner requests as plain words; the address they carry is not kept.
    std::vector<std::string> notices;
    // The session asks for this through lockingPolicy(), so a test can change it between
    // connections. The default 1 is the policy the locking cases call standard.
    std::uint32_t policy = 1;

    ble::IContext& transport() override { return context; }
    void pushEvent(const Event& event) override { events.push_back(event); }
    void log(const std::string& text) override { logLines.push_back(text); }
    std::uint32_t lockingPolicy() const override { return policy; }
    void onPaired(std::uint64_t) override { notices.push_back("paired"); }
    void requestReconnect(std::uint64_t) override { notices.push_back("reconnect"); }
    void forgetAddress(std::uint64_t) override { notices.push_back("forget"); }
};

// Builds the firmware attribute: four 16-bit numbers, low byte first. firmware(1, 5, 111, 7) gives
// 01 00 05 00 6f 00 07 00, the eight bytes the session needs as a minimum.
Bytes firmware(std::uint16_t major, std::uint16_t minor, std::uint16_t patch, std::uint16_t revision)
{
    return {std::uint8_t(major), std::uint8_t(major >> 8), std::uint8_t(minor), std::uint8_t(minor >> 8),
            std::uint8_t(patch), std::uint8_t(patch >> 8), std::uint8_t(revision), std::uint8_t(revision >> 8)};
}

// Unlock pose fingers spread (wire 4), classifier 2/5, no custom classifier,
// stream with notifications.
Bytes info()
{
    Bytes bytes(20, 0);
    bytes[6] = 4;
    // These two bytes come back as one classifier type with the first one low: 2 and 5 read as
    // 0x0502.
    bytes[8] = 2;
    bytes[9] = 5;
    return bytes;
}

// Adds no terminating zero, so the attribute is exactly as long as the string.
Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// Reduces events to their types, so that one matcher can check which events came, how many and in
// what order.
std::vector<zizidu_event_type_t> types(const std::vector<Event>& events)
{
    std::vector<zizidu_event_type_t> out;
    for (const Event& e : events)
        out.push_back(e.type());
    return out;
}

class ArmbandSessionTest : public ::testing::Test {
protected:
    // Declared before the session, which works on a reference to it: members are destroyed in
    // reverse order, so the owner outlives the session.
    FakeOwner owner;
    std::unique_ptr<ArmbandSession> session = std::make_unique<ArmbandSession>(owner, kAddress);

    void feed(std::uint16_t handle, const Bytes& bytes)
    {
        session->onAttributeData(++clock, handle, bytes.data(), bytes.size());
    }

    // Answers the three connect-time reads, the name last, since that answer completes the
    // connection here. Other firmware bytes may be passed in, but the session gets ready only if
    // it accepts them.
    void connect(const Bytes& firmwareBytes = firmware(1, 5, 111, 7))
    {
        session->onConnected(++clock, kConnection);
        feed(0x17, firmwareBytes);
        feed(0x15, info());
        feed(0x03, text("Vav"));
    }

    // Connected and ready, with the connect-time records and writes cleared.
    void connectReady()
    {
        // The ASSERT below returns from this helper alone, not from the test that called it, and
        // needs the helper to return void.
        connect();
        ASSERT_TRUE(session->isReady());
        clear();
    }

    // Empties the records but leaves the session and the locking policy as they are.
    void clear()
    {
        owner.events.clear();
        owner.logLines.clear();
        owner.notices.clear();
        owner.context.takeCalls();
    }

    // Raised before each use, so every callback in a test gets a later timestamp than the one
    // before.
    std::uint64_t clock = 1000;
};

TEST_F(ArmbandSessionTest, ConnectReadsFirmwareInfoNameThenPairsWritesModesAndReportsConnected)
{
    session->onConnected(++clock, kConnection);
    EXPECT_THAT(owner.context.takeCalls(), ElementsAre("read 1 0x17", "read 1 0x15", "read 1 0x03"));

    feed(0x17, firmware(1, 5, 111, 7));
    feed(0x15, info());
    // Two of the three answers are not enough: neither paired nor connected may be reported until
    // the name is in.
    EXPECT_TRUE(owner.events.empty());
    feed(0x03, text("Simulated Vav 0"));

    ASSERT_THAT(types(owner.events), ElementsAre(zizidu_event_paired, zizidu_event_connected));
    // The index picks a part of the version: 0 is major, 1 minor, 2 patch and 3 revision.
    EXPECT_EQ(owner.events[0].firmwareVersion(1), 5);
    EXPECT_EQ(owner.events[1].firmwareVersion(2), 111);
    EXPECT_THAT(owner.notices, ElementsAre("paired"));
    // Default modes: IMU data, classifier events, the short set-mode form.
    EXPECT_THAT(owner.context.takeCalls(),
                ElementsAre("write 1 0x12 01 00", "write 1 0x1d 01 00", "write 1 0x24 02 00",
                            "write 1 0x19 01 03 00 01 01"));
    EXPECT_EQ(session->name(), "Simulated Vav 0");
    EXPECT_EQ(session->unlockPose(), 4u);
    EXPECT_EQ(session->classifierType(), 0x0502);

    // A later connection of a paired armband reports connected only.
    session->onDisconnected(++clock);
    // Drops the disconnected event but keeps the notices, so the final check covers both
    // connections: "paired" must not come a second time, and the disconnect has added "reconnect".
    owner.events.clear();
    connect();
    EXPECT_THAT(types(owner.events), ElementsAre(zizidu_event_connected));
    EXPECT_THAT(owner.notices, ElementsAre("paired", "reconnect"));
}

// One firmware answer and its outcome. The answer is held as raw bytes rather than as a version so
// that a case can also be too short to parse.
struct FirmwareCase {
    const char* name;
    Bytes firmware;
    bool accepted;
    std::string logLine;
};

TEST_F(ArmbandSessionTest, FirmwareGate)
{
    const std::string prefix = "warning: rejecting vav 00-00-5e-00-53-05. ";
    const FirmwareCase cases[] = {
        {"1.5.0", firmware(1, 5, 0, 2), true, ""},
        {"1.4.9", firmware(1, 4, 9, 2), false,
         prefix + "Incompatible firmware version 1.4.9. The SDK requires firmware version 1.x.x, minimum 1.5.0."},
        {"2.0.0", firmware(2, 0, 0, 2), false,
         prefix + "Incompatible firmware version 2.0.0. The SDK requires firmware version 1.x.x, minimum 1.5.0."},
        {"two bytes", Bytes{1, 0}, false,
         prefix + "bad attribute data (type=23). Unable to parse, insufficient data size (expected minimum=8, "
                  "actual=2)"},
    };
    for (const FirmwareCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own owner and session, hiding the fixture's, because a rejected
        // session stays rejected and would spoil the next case.
        FakeOwner owner;
        ArmbandSession session(owner, kAddress);
        session.onConnected(1, kConnection);
        const Bytes infoBytes = info();
        const Bytes name = text("Vav");
        session.onAttributeData(2, 0x17, c.firmware.data(), c.firmware.size());
        // Info and name are fed even after a refused firmware. They must not make the session
        // ready, log a second line or ask for another disconnect.
        session.onAttributeData(3, 0x15, infoBytes.data(), infoBytes.size());
        session.onAttributeData(4, 0x03, name.data(), name.size());

        EXPECT_EQ(session.isRejected(), !c.accepted);
        EXPECT_EQ(session.isReady(), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(owner.logLines.empty());
            continue;
        }
        // The attribute type is logged in decimal, so type=23 is handle 0x17.
        EXPECT_THAT(owner.logLines, ElementsAre(c.logLine));
        // The list also holds the connect-time reads, hence a count of the disconnects instead of
        // a match on the whole list.
        const auto calls = owner.context.takeCalls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "disconnect 1"), 1);
        // A version that parsed is reported once, against the required 1.5.0.2.
        if (c.firmware.size() == 8) {
            ASSERT_THAT(types(owner.events), ElementsAre(zizidu_event_firmware_version_mismatch));
            // Byte 2 * i is the low byte of part i. Comparing it alone is enough because the
            // versions in the table have no part above 255.
            for (std::uint32_t i = 0; i < 4; ++i)
                EXPECT_EQ(owner.events[0].firmwareVersion(i), (std::uint16_t(c.firmware[2 * i])));
            EXPECT_EQ(owner.events[0].neededFirmwareVersion(0), 1);
            EXPECT_EQ(owner.events[0].neededFirmwareVersion(1), 5);
            EXPECT_EQ(owner.events[0].neededFirmwareVersion(2), 0);
            EXPECT_EQ(owner.events[0].neededFirmwareVersion(3), 2);
        } else {
            EXPECT_TRUE(owner.events.empty());
        }

        // Rejected for good: commands refuse, no reconnect, and a new
        // connection is dropped at once without any read.
        try {
            // ADD_FAILURE records the failure without throwing or returning, so a lock() that
            // wrongly succeeds still lets the remaining checks run.
            session.lock();
            ADD_FAILURE() << "lock on a rejected armband";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unable to \"lock Vav\"; Vav has been rejected");
        }
        session.onDisconnected(5);
        EXPECT_TRUE(owner.notices.empty());
        // The new connection has number 2, so the expected "disconnect 2" proves that the session
        // drops this one and not the one it had before.
        session.onConnected(6, 2);
        EXPECT_THAT(owner.context.takeCalls(), ElementsAre("disconnect 2"));
    }
}

TEST_F(ArmbandSessionTest, ArmbandWithoutFirmwareAnswerIsNotLetThrough)
{
    session->onConnected(++clock, kConnection);
    // Info and name arrive in the usual order, name last, so the unanswered firmware read is all
    // that keeps the session from getting ready.
    feed(0x15, info());
    feed(0x03, text("Vav"));
    EXPECT_FALSE(session->isReady());
    EXPECT_FALSE(session->isPaired());
    EXPECT_TRUE(owner.events.empty());
}

// Builds a classifier event of kind 3, a pose, with the code low byte first: 0x1234 gives 03 34
// 12. Kind 4 in the tests below reports the armband unlocked, and kind 1 an arm sync.
Bytes poseEvent(std::uint16_t wire)
{
    return {3, std::uint8_t(wire), std::uint8_t(wire >> 8)};
}

// One pose arriving under a policy. unlocked says whether the armband reported itself unlocked
// beforehand; poseEvent and unlockFrame say whether the pose must reach the owner and whether an
// unlock command must be written.
struct LockingCase {
    const char* name;
    std::uint32_t policy;
    bool unlocked;
    std::uint16_t wirePose;
    bool poseEvent;
    bool unlockFrame;
};

TEST_F(ArmbandSessionTest, LockingRule)
{
    // Wire code 4 is the unlock pose that info() announces. Under policy 1 it leads to an unlock
    // command, while under policy 2 the same code leads to nothing.
    const LockingCase cases[] = {
        {"policy none passes a locked pose", 0, false, 1, true, false},
        {"standard holds a locked pose back", 1, false, 1, false, false},
        {"standard unlocks on the unlock pose", 1, false, 4, false, true},
        {"standard passes poses once unlocked", 1, true, 1, true, false},
        {"standard holds an unknown code back", 1, false, 0x1234, false, false},
        {"another policy drops locked poses", 2, false, 4, false, false},
    };
    for (const LockingCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before connecting, so the whole connection runs under the policy of the case.
        owner.policy = c.policy;
        connectReady();
        // Puts the session in the unlocked state; the clear() that follows removes the event this
        // causes, so the counts below cover the pose alone.
        if (c.unlocked)
            feed(0x23, {4, 0, 0});
        clear();

        feed(0x23, poseEvent(c.wirePose));

        // The unlock pose counts as zero events as well: the session asks the armband to unlock,
        // and an unlocked event comes only with the armband's own report, as from the bytes 4, 0,
        // 0.
        EXPECT_EQ(owner.events.size(), c.poseEvent ? 1u : 0u);
        if (c.poseEvent) {
            EXPECT_EQ(owner.events[0].type(), zizidu_event_pose);
            EXPECT_EQ(owner.events[0].firstWord(), 1);
        }
        if (c.unlockFrame)
            EXPECT_THAT(owner.context.calls(), ElementsAre("write 1 0x19 0a 01 01"));
        else
            EXPECT_TRUE(owner.context.calls().empty());
        // All cases share one session. Disconnecting locks it again, so the case that follows the
        // unlocked one starts locked.
        session->onDisconnected(++clock);
    }
}

TEST_F(ArmbandSessionTest, DisconnectUndoesPoseLockAndArmInOrder)
{
    owner.policy = 1;
    connectReady();
    feed(0x23, {4, 0, 0});                 // unlocked
    feed(0x23, {1, 1, 1, 2, 0xE8, 0x03}); // right arm, toward wrist, warm, 1.0
    feed(0x23, poseEvent(1));              // fist
    ASSERT_THAT(types(owner.events), ElementsAre(zizidu_event_unlocked, zizidu_event_arm_synced, zizidu_event_pose));
    // The last two bytes of the sync event are 0x03E8, so 1000 on the wire comes out as a rotation
    // of 1.0.
    EXPECT_FLOAT_EQ(owner.events[1].rotation(), 1.0f);
    clear();

    session->onDisconnected(++clock);

    // A listener sees the pose ended, the lock closed and the arm unsynced before it hears of the
    // disconnect, so it is not left with a state that no longer holds.
    ASSERT_THAT(types(owner.events), ElementsAre(zizidu_event_pose, zizidu_event_locked, zizidu_event_arm_unsynced,
                                                 zizidu_event_disconnected));
    // The closing pose event carries 0xFFFF, where the fist before it carried 1.
    EXPECT_EQ(owner.events[0].firstWord(), 0xFFFF);
    EXPECT_THAT(owner.notices, ElementsAre("reconnect"));
}

// A high-rate pair carries samples base..base+4; sensor s of sample k holds
// 10 * k + s, so the samples that come out show their order and any loss.
Bytes highRate(std::uint16_t handle, int base)
{
    auto value = [](int sample, int sensor) { return std::uint8_t(10 * sample + sensor); };
    Bytes bytes;
    // 0x2B and 0x31 carry the first half of a pair, 0x2E and 0x34 the second.
    const bool first = handle == 0x2B || handle == 0x31;
    // A half is 20 bytes: two whole samples of eight sensors and four sensors of the middle
    // sample. With base 0 the first half ends in 20, 21, 22, 23 and the second begins with 24, 25,
    // 26, 27, so sample 2 needs both.
    if (first) {
        for (int k = 0; k < 2; ++k)
            for (int s = 0; s < 8; ++s)
                bytes.push_back(value(base + k, s));
        for (int s = 0; s < 4; ++s)
            bytes.push_back(value(base + 2, s));
    } else {
        for (int s = 4; s < 8; ++s)
            bytes.push_back(value(base + 2, s));
        for (int k = 3; k < 5; ++k)
            for (int s = 0; s < 8; ++s)
                bytes.push_back(value(base + k, s));
    }
    return bytes;
}

// Turns EMG events back into the sample numbers that highRate() encoded. The last digit of each
// value must equal its sensor index; the number is then read from sensor 0, where 20 gives sample
// 2. The checks must stay EXPECT, since ASSERT cannot be used in a function that returns a value.
std::vector<int> sampleNumbers(const std::vector<Event>& events)
{
    std::vector<int> numbers;
    for (const Event& e : events) {
        EXPECT_EQ(e.type(), zizidu_event_emg);
        for (std::uint32_t s = 0; s < 8; ++s)
            EXPECT_EQ(e.emg(s) % 10, int(s)) << "sample spliced from two halves";
        numbers.push_back(e.emg(0) / 10);
    }
    return numbers;
}

// The handles are fed in the given order. With reconnectAfterFirst the link drops and returns
// between the first and second, and samples then lists only what comes after the reconnect.
struct HighRateCase {
    const char* name;
    std::vector<std::uint16_t> handles;
    bool reconnectAfterFirst;
    std::vector<int> samples;
};

TEST_F(ArmbandSessionTest, HighRateEmgReassembly)
{
    // Whole samples come out even if their partner half is absent; only sample 2 depends on the
    // pairing. All halves are built with base 0, so a wrong join would show up as an extra 2. For
    // 0x31 followed by 0x2E, the first gives 0 and 1, the second gives 3 and 4, and 2 is lost.
    const HighRateCase cases[] = {
        {"a pair gives five samples in order", {0x2B, 0x2E}, false, {0, 1, 2, 3, 4}},
        {"the second pair works alike", {0x31, 0x34}, false, {0, 1, 2, 3, 4}},
        {"a second without its first gives two", {0x2E}, false, {3, 4}},
        {"a second does not take the other pair's half", {0x31, 0x2E}, false, {0, 1, 3, 4}},
        {"a half is used once", {0x2B, 0x2E, 0x2E}, false, {0, 1, 2, 3, 4, 3, 4}},
        {"a half does not survive a reconnect", {0x2B, 0x2E}, true, {3, 4}},
    };
    for (const HighRateCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOwner owner;
        ArmbandSession session(owner, kAddress);
        // Used for the first connection and again for the reconnect. The first list entry names
        // the pair type, which lets the other two be written as plain braces.
        auto connectSession = [&] {
            session.onConnected(1, kConnection);
            for (auto [handle, bytes] : {std::pair{0x17, firmware(1, 5, 0, 2)}, {0x15, info()}, {0x03, text("V")}})
                session.onAttributeData(2, std::uint16_t(handle), bytes.data(), bytes.size());
        };
        connectSession();
        // Set once, before the halves are fed. The reconnect case does not set it again and still
        // expects samples 3 and 4, so the mode has to outlast a disconnect.
        session.setEmgMode(2, 1000);
        owner.events.clear();
        for (std::size_t i = 0; i < c.handles.size(); ++i) {
            const Bytes bytes = highRate(c.handles[i], 0);
            session.onAttributeData(3, c.handles[i], bytes.data(), bytes.size());
            if (i == 0 && c.reconnectAfterFirst) {
                session.onDisconnected(4);
                connectSession();
                // Removes samples 0 and 1, which the first half had already delivered, along with
                // the events of the disconnect and the new connection.
                owner.events.clear();
            }
        }
        EXPECT_EQ(sampleNumbers(owner.events), c.samples);
    }
}

// One attribute value of the given size, fed in the given EMG mode, and the event types it must
// produce. An empty list means the value is dropped silently.
struct StreamCase {
    const char* name;
    std::uint32_t emgMode;
    std::uint16_t handle;
    std::size_t size;
    std::vector<zizidu_event_type_t> expected;
};

TEST_F(ArmbandSessionTest, DataValuesFollowTheEmgMode)
{
    // What a handle means depends on the mode: 16 bytes on 0x2B give one MPF event in mode 5 and
    // nothing in mode 1. In mode 2 at rate 200 the 16 bytes on 0x2E are two samples of eight
    // sensors, not half of a high-rate pair.
    const StreamCase cases[] = {
        {"EMG samples in mode 2", 2, 0x2E, 16, {zizidu_event_emg, zizidu_event_emg}},
        {"nothing from EMG channels in mode 1", 1, 0x2B, 16, {}},
        {"MPF in mode 5", 5, 0x2B, 16, {zizidu_event_mpf}},
        {"feature vectors in mode 1", 1, 0x27, 17, {zizidu_event_feature_vector}},
        {"no feature vectors in mode 2", 2, 0x27, 17, {}},
        {"orientation in any mode", 0, 0x1C, 22, {zizidu_event_orientation}},
        {"motion events", 0, 0x1F, 3, {zizidu_event_motion_event}},
        {"battery level", 0, 0x11, 1, {zizidu_event_battery_level}},
        {"unknown handles are ignored", 2, 0x40, 20, {}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        connectReady();
        // The session is shared, so the mode of the previous case would otherwise still apply. A
        // change writes to the armband, which is why the records are cleared again afterwards.
        session->setEmgMode(c.emgMode, 200);
        clear();
        // The orientation case sends 22 bytes although 20 are enough, so a longer value must be
        // accepted too.
        feed(c.handle, Bytes(c.size, 1));
        EXPECT_EQ(types(owner.events), c.expected);
        // A value dropped because of the mode or an unknown handle is not bad data and must not be
        // logged as such.
        EXPECT_TRUE(owner.logLines.empty());
        session->onDisconnected(++clock);
    }
}

TEST_F(ArmbandSessionTest, TrainingSinkGetsDataRecordsWhateverTheMode)
{
    // Collects what the session passes on. The session gets a bare pointer, so the sink has to
    // stay alive for as long as data is fed.
    struct Sink : ITrainingSink {
        std::vector<Event> records;
        void addRecord(const Event& record) override { records.push_back(record); }
    } sink;
    connectReady();
    session->setTrainingData(&sink);
    feed(0x27, Bytes(17, 1)); // EMG mode 0: no feature-vector event, but the sink takes it
    feed(0x1C, Bytes(20, 0));
    // The disconnect must reach the sink as well, as its last record.
    session->onDisconnected(++clock);
    EXPECT_THAT(types(sink.records),
                ElementsAre(zizidu_event_feature_vector, zizidu_event_orientation, zizidu_event_disconnected));
}

TEST_F(ArmbandSessionTest, ImuCalibrationLogRestoresThePreviousLogMode)
{
    connectReady();
    // The connection started with log mode 0, so that is the mode to return to once the
    // calibration result is in.
    session->setLogMode(1);
    EXPECT_THAT(owner.context.takeCalls(), ElementsAre("write 1 0x39 02 00", "write 1 0x19 08 01 01 00 00"));

    Bytes log = text("N|IMU Cal Failed.");
    // The text is 17 bytes long; three zeros fill the value to 20, and the log text must end at
    // the first of them.
    log.resize(20, 0);
    feed(0x38, log);

    // One value yields two events, the parsed result first and then the raw text.
    ASSERT_THAT(types(owner.events), ElementsAre(zizidu_event_imu_calibration_result, zizidu_event_log_message));
    EXPECT_EQ(owner.events[0].imuCalibrationSucceeded(), 0);
    EXPECT_STREQ(owner.events[1].logText(), "N|IMU Cal Failed.");
    EXPECT_THAT(owner.context.takeCalls(), ElementsAre("write 1 0x39 00 00", "write 1 0x19 08 01 00 00 00"));

    // Any other text is just passed on.
    feed(0x38, Bytes(20, 'x'));
    EXPECT_EQ(owner.events.back().type(), zizidu_event_log_message);
    EXPECT_TRUE(owner.context.calls().empty());
}

TEST_F(ArmbandSessionTest, ModeSettersWriteOnlyOnChange)
{
    connectReady();
    // These repeat the modes and rates in force since the connection was made, so nothing may be
    // written.
    session->setEmgMode(0, 200);
    session->setImuMode(1, 50);
    session->setSleepMode(0);
    EXPECT_TRUE(owner.context.calls().empty());

    // One changed value rewrites the subscriptions and the mode command. Mode 3 switches on the
    // four EMG attributes, and the command takes its long form with 0a, ten, bytes of payload; in
    // it c8 00 is the EMG rate 200 and 32 the IMU rate 50.
    session->setEmgMode(3, 200);
    EXPECT_THAT(owner.context.takeCalls(),
                ElementsAre("write 1 0x12 01 00", "write 1 0x2c 01 00", "write 1 0x2f 01 00", "write 1 0x32 01 00",
                            "write 1 0x35 01 00", "write 1 0x1d 01 00", "write 1 0x24 02 00",
                            "write 1 0x19 02 0a 03 01 01 c8 00 64 14 32 00 00"));
}

// A command and the bytes it must write, in hex, without the "write 1 0x19 " that the test puts in
// front.
struct CommandCase {
    const char* name;
    std::function<void(ArmbandSession&)> command;
    const char* frame;
};

TEST_F(ArmbandSessionTest, CommandsWriteTheirFramesToTheCommandAttribute)
{
    // Each step takes three bytes, the duration low byte first and then the strength: 300 and 200
    // give 2c 01 c8, 100 and 50 give 64 00 32. The payload is always 18 bytes (0x12), so two steps
    // leave twelve zeros.
    gatt::VibrationPattern pattern;
    pattern.addStep(300, 200);
    pattern.addStep(100, 50);
    // Arguments do not always appear unchanged in the frame: unlock(1) and vibrate(1) both send
    // 02, and notifyUserAction(3) sends 00. Numbers wider than a byte go low byte first, as 300
    // does in 2c 01.
    const CommandCase cases[] = {
        {"lock", [](ArmbandSession& s) { s.lock(); }, "0a 01 00"},
        {"unlock hold", [](ArmbandSession& s) { s.unlock(1); }, "0a 01 02"},
        {"vibrate medium", [](ArmbandSession& s) { s.vibrate(1); }, "03 01 02"},
        {"pattern", [&](ArmbandSession& s) { s.vibrateWithPattern(pattern); },
         "07 12 2c 01 c8 64 00 32 00 00 00 00 00 00 00 00 00 00 00 00"},
        {"user action", [](ArmbandSession& s) { s.notifyUserAction(3); }, "0b 01 00"},
        {"ping", [](ArmbandSession& s) { s.ping(0x01020304); }, "10 04 04 03 02 01"},
        {"trim", [](ArmbandSession& s) { s.trimEventQueue(300); }, "11 02 2c 01"},
        {"deep sleep", [](ArmbandSession& s) { s.putIntoDeepSleep(); }, "04 00"},
        {"never sleep", [](ArmbandSession& s) { s.setSleepMode(1); }, "09 01 01 00 00"},
        {"custom classifier", [](ArmbandSession& s) { s.setActiveClassifier(1, 3); }, "0c 02 01 03"},
    };
    connectReady();
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.command(*session);
        EXPECT_THAT(owner.context.takeCalls(), ElementsAre(std::string("write 1 0x19 ") + c.frame));
    }
    // The last command of the table replaced the 0x0502 from info(): classifier 1 is the low byte
    // and 3 the high byte. A later entry that sets another classifier would change this value.
    EXPECT_EQ(session->classifierType(), 0x0301);

    session->setName("Left");
    session->requestBatteryLevel();
    session->requestRssi();
    // The name goes straight to its own attribute, 0x03, and the signal strength is asked of the
    // transport, so none of the three uses the command attribute.
    EXPECT_THAT(owner.context.takeCalls(), ElementsAre("write 1 0x03 4c 65 66 74", "read 1 0x11", "rssi 1"));
    EXPECT_EQ(session->name(), "Left");
}

// op is the wording quoted in the error message, not the method name, so two methods may share
// one. needsPairing marks the commands that are also tried on a session that is not paired.
struct GuardCase {
    const char* op;
    std::function<void(ArmbandSession&)> command;
    bool needsPairing;
};

TEST_F(ArmbandSessionTest, RefusedCommandsNameTheOperationAndWriteNothing)
{
    gatt::VibrationPattern pattern;
    struct : ITrainingSink {
        void addRecord(const Event&) override {}
    } sink;
    // The upload passes a null model of size 0 and the pattern has no steps. The expected text
    // still names the pairing or the rejection, so that check must come before any look at the
    // arguments.
    const GuardCase cases[] = {
        {"lock Vav", [](ArmbandSession& s) { s.lock(); }, true},
        {"unlock Vav", [](ArmbandSession& s) { s.unlock(0); }, true},
        {"notify Vav of user action", [](ArmbandSession& s) { s.notifyUserAction(0); }, true},
        {"vibrate", [](ArmbandSession& s) { s.vibrate(0); }, true},
        {"vibrate", [&](ArmbandSession& s) { s.vibrateWithPattern(pattern); }, true},
        {"ping", [](ArmbandSession& s) { s.ping(1); }, true},
        {"trim event queue", [](ArmbandSession& s) { s.trimEventQueue(1); }, true},
        {"set name", [](ArmbandSession& s) { s.setName("x"); }, true},
        {"upload custom classifier", [](ArmbandSession& s) { s.uploadCustomClassifier(0, nullptr, 0); }, true},
        {"set training data", [&](ArmbandSession& s) { s.setTrainingData(&sink); }, true},
        {"put Vav into deep sleep", [](ArmbandSession& s) { s.putIntoDeepSleep(); }, false},
        {"request battery level", [](ArmbandSession& s) { s.requestBatteryLevel(); }, false},
        {"set active classifier", [](ArmbandSession& s) { s.setActiveClassifier(0, 0); }, false},
        {"set classifier mode", [](ArmbandSession& s) { s.setClassifierMode(0); }, false},
        {"set EMG mode", [](ArmbandSession& s) { s.setEmgMode(2, 200); }, false},
        {"set IMU mode", [](ArmbandSession& s) { s.setImuMode(0, 50); }, false},
        {"set log mode", [](ArmbandSession& s) { s.setLogMode(1); }, false},
        {"set sleep mode", [](ArmbandSession& s) { s.setSleepMode(1); }, false},
    };
    auto message = [](const char* op, const char* reason) {
        return std::string("Unable to \"") + op + "\"; Vav " + reason;
    };

    // Connected, reads pending: not paired yet.
    FakeOwner unpairedOwner;
    ArmbandSession unpaired(unpairedOwner, kAddress);
    unpaired.onConnected(1, kConnection);
    // Discards the three pending reads, so that the final check for no calls sees only what the
    // commands did.
    unpairedOwner.context.takeCalls();

    FakeOwner rejectedOwner;
    ArmbandSession rejected(rejectedOwner, kAddress);
    rejected.onConnected(1, kConnection);
    const Bytes old = firmware(1, 4, 9, 2);
    // Version 1.4.9 is below the minimum, so this answer alone rejects the session; info and name
    // are not needed.
    rejected.onAttributeData(2, 0x17, old.data(), old.size());
    rejectedOwner.context.takeCalls();

    // Both sessions serve all cases, which works because a refused command must leave them
    // unchanged.
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.op);
        if (c.needsPairing) {
            try {
                c.command(unpaired);
                ADD_FAILURE() << "not refused while not paired";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(e.what(), message(c.op, "is not paired"));
            }
        }
        try {
            c.command(rejected);
            ADD_FAILURE() << "not refused while rejected";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), message(c.op, "has been rejected"));
        }
    }
    EXPECT_TRUE(unpairedOwner.context.calls().empty());
    EXPECT_TRUE(rejectedOwner.context.calls().empty());
}

TEST_F(ArmbandSessionTest, CommandsThatWouldBeLostFailWhileDisconnected)
{
    connectReady();
    session->onDisconnected(++clock);
    owner.context.takeCalls();

    // Must neither throw nor write while the armband is away, unlike the two commands below, whose
    // data would be lost.
    session->lock(); // nothing to send, nothing lost
    // Has the full model size, so the upload can be refused only for the lack of a connection.
    std::vector<std::uint8_t> model(gatt::kClassifierModelSize, 0);
    for (const auto& command : std::vector<std::function<void()>>{
             [&] { session->setName("x"); },
             [&] { session->uploadCustomClassifier(0, model.data(), model.size()); },
         }) {
        try {
            command();
            ADD_FAILURE() << "reported success without a connection";
        } catch (const zizidu_common::RuntimeError& e) {
            EXPECT_STREQ(e.what(), "Vav is not connected");
        }
    }
    EXPECT_TRUE(owner.context.calls().empty());
    // A refused setName() must not change the name that the session holds.
    EXPECT_EQ(session->name(), "Vav");
}

// Writes end in the order they were made: the upload is taken, and the
// armband counts as holding a custom classifier, only once the end frame's
// write has completed; a refused write or a dropped link fails it.
TEST_F(ArmbandSessionTest, AnUploadIsTakenOnlyOnceItsEndFrameWriteCompletes)
{
    using State = ClassifierUpload::State;
    // The number of writes one full model takes, end frame included. Completing 428 of them must
    // still leave the upload in the Sending state.
    const std::size_t kFrames = 429;
    struct Case {
        const char* name;
        // The frames that complete (result 0) before the outcome.
        std::size_t taken;
        // What ends it after them: a result for the next frame, or the link's drop.
        std::optional<std::uint16_t> nextResult;
        // The last two fields are the expected upload state and the expected value of
        // customClassifier().
        State state;
        std::uint32_t flag;
    };
    const Case cases[] = {
        {"every frame taken", kFrames, std::nullopt, State::Done, 1},
        {"all but the end frame", kFrames - 1, std::nullopt, State::Sending, 0},
        {"a frame refused", 10, std::uint16_t(0x0181), State::Failed, 0},
        {"a frame never answered", 300, std::uint16_t(0xFFFF), State::Failed, 0},
        {"the link drops", 100, std::nullopt, State::Failed, 0},
    };
    std::vector<std::uint8_t> model(gatt::kClassifierModelSize, 7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session per case, so that no custom classifier or pending write carries over. The
        // owner is shared, and takeCalls() removes what the previous case recorded there.
        session = std::make_unique<ArmbandSession>(owner, kAddress);
        owner.context.takeCalls();
        connect();
        ASSERT_TRUE(session->isReady());
        // Completions name no write and are matched by order alone. The writes made while
        // connecting have to be counted and completed first, or the upload's first completions
        // would be taken for theirs.
        std::size_t earlier = 0;
        for (const std::string& call : owner.context.takeCalls())
            earlier += call.rfind("write", 0) == 0;
        ASSERT_GT(earlier, 0u) << "the connection's own writes come first";

        const std::shared_ptr<ClassifierUpload> upload = session->uploadCustomClassifier(0, model.data(), model.size());
        ASSERT_TRUE(upload);
        EXPECT_EQ(owner.context.takeCalls().size(), kFrames);
        for (std::size_t i = 0; i < earlier; ++i)
            session->onWriteCompleted(0);
        for (std::size_t i = 0; i < c.taken; ++i) {
            session->onWriteCompleted(0);
            // The final frame is left out of this check because its completion moves the upload on
            // to Done.
            if (i + 1 < kFrames)
                ASSERT_EQ(upload->state(), State::Sending) << "frame " << i;
        }
        // The outcome is chosen from two fields: a given result answers the next frame, and a
        // Failed case without a result drops the link. Otherwise nothing more happens and the
        // upload stays as the loop left it.
        if (c.nextResult)
            session->onWriteCompleted(*c.nextResult);
        else if (c.state == State::Failed)
            session->onDisconnected(++clock);
        EXPECT_EQ(upload->state(), c.state);
        EXPECT_EQ(session->customClassifier(), c.flag);
        if (c.state == State::Failed) {
            // What is still under way changes nothing.
            for (std::size_t i = c.taken + 1; i < kFrames; ++i)
                session->onWriteCompleted(0);
            EXPECT_EQ(upload->state(), State::Failed);
            EXPECT_EQ(session->customClassifier(), 0u);
            // Waiting on an upload that has already failed must throw, not return as if it were
            // done.
            EXPECT_THROW(upload->wait(std::chrono::milliseconds(1)), std::runtime_error);
        }
    }
    // An upload that stops moving fails its waiter after the limit.
    session = std::make_unique<ArmbandSession>(owner, kAddress);
    connect();
    const std::shared_ptr<ClassifierUpload> stalled = session->uploadCustomClassifier(0, model.data(), model.size());
    try {
        // No write is completed here, so the 20 ms pass without progress; the same limit appears
        // in the message.
        stalled->wait(std::chrono::milliseconds(20));
        ADD_FAILURE() << "a stalled upload was waited out as a success";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "The armband stopped taking the classifier (no write completed for 20 ms)");
    }
    // The session going ends a waiter's wait.
    const std::shared_ptr<ClassifierUpload> orphan = session->uploadCustomClassifier(0, model.data(), model.size());
    // The test still shares ownership of the upload, so its state can be read after the session is
    // gone.
    session.reset();
    EXPECT_EQ(orphan->state(), State::Failed);
}

TEST_F(ArmbandSessionTest, BadDataIsLoggedAndDroppedWithoutStoppingTheArmband)
{
    connectReady();
    // An empty value is one byte short for the battery level. The vector's data pointer may be
    // null here, so the size has to be checked before any read.
    feed(0x11, {});
    // Classifier events of kinds the armband may add later are no error.
    feed(0x23, {0, 0, 0});
    feed(0x23, {8, 0, 0});
    feed(0x23, {9, 0, 0});
    // One byte below the 20 that an orientation value needs. The log gives handles in decimal: 17
    // is 0x11 and 28 is 0x1C.
    feed(0x1C, Bytes(19, 0));
    EXPECT_THAT(owner.logLines,
                ElementsAre("warning: discarding bad data bad attribute data (type=17). Unable to parse, insufficient "
                            "data size (expected minimum=1, actual=0)",
                            "warning: discarding bad data bad attribute data (type=28). Unable to parse, insufficient "
                            "data size (expected minimum=20, actual=19)"));
    EXPECT_TRUE(owner.events.empty());

    // The next good value must still get through. Only a short firmware answer rejects the
    // armband; bad data on these attributes costs just the one value.
    feed(0x11, {77});
    ASSERT_THAT(types(owner.events), ElementsAre(zizidu_event_battery_level));
    EXPECT_EQ(owner.events[0].batteryLevel(), 77);
    EXPECT_FALSE(session->isRejected());
}

TEST_F(ArmbandSessionTest, FailedCompletionDropsTheConnectionInsteadOfHalfConnecting)
{
    // Makes the context refuse writes while reads still succeed, so the connection gets as far as
    // its first mode write, the one to 0x12, and fails there.
    owner.context.refuse("write");
    connect();
    EXPECT_FALSE(session->isReady());
    ASSERT_EQ(owner.logLines.size(), 1u);
    EXPECT_EQ(owner.logLines[0],
              "error: cannot complete the connection of vav 00-00-5e-00-53-05: refused: write 1 0x12 01 00");
    // Pairing is reported before the modes are written, so it stands; connected must not follow.
    EXPECT_THAT(types(owner.events), ElementsAre(zizidu_event_paired));
    const auto calls = owner.context.calls();
    EXPECT_EQ(calls.back(), "disconnect 1");

    // Paired by now, so the drop leads to a new attempt.
    session->onDisconnected(++clock);
    EXPECT_THAT(owner.notices, ElementsAre("paired", "reconnect"));
}

TEST_F(ArmbandSessionTest, UnansweredConnectTimeReadsDropTheConnectionOnce)
{
    session->onConnected(++clock, kConnection);
    owner.context.takeCalls();
    // Time is passed in as an argument, so the test can look ahead without sleeping. This moment
    // lies just after the connection was made, too early for a timeout.
    const auto now = ArmbandSession::Clock::now();
    EXPECT_FALSE(session->checkConnectTimeout(now));
    EXPECT_TRUE(session->checkConnectTimeout(now + std::chrono::seconds(6)));
    // The drop has already been requested, so a later check must not ask for it again.
    EXPECT_FALSE(session->checkConnectTimeout(now + std::chrono::seconds(60)));
    EXPECT_THAT(owner.context.calls(), ElementsAre("disconnect 1"));

    // A ready connection is left alone.
    connectReady();
    // The session is ready, so even an hour without further answers is no timeout.
    EXPECT_FALSE(session->checkConnectTimeout(now + std::chrono::hours(1)));
}

TEST_F(ArmbandSessionTest, UnpairReportsUnpairedOnceAndStopsReconnecting)
{
    // Connected and ready: dropped, then disconnected and unpaired, no reconnect.
    connectReady();
    session->unpair();
    // While the link is up, unpair() only asks for the disconnect. The unpaired event waits until
    // the link is really down, and so comes after the disconnected one.
    EXPECT_THAT(owner.context.takeCalls(), ElementsAre("disconnect 1"));
    EXPECT_TRUE(owner.events.empty());
    session->onDisconnected(++clock);
    EXPECT_THAT(types(owner.events), ElementsAre(zizidu_event_disconnected, zizidu_event_unpaired));
    EXPECT_THAT(owner.notices, ElementsAre("forget"));

    // Paired but away: unpaired at once, and a failed connect asks for nothing.
    owner.events.clear();
    owner.notices.clear();
    // The same session can connect again after being unpaired, and is then paired anew.
    connect();
    session->onDisconnected(++clock);
    clear();
    session->unpair();
    EXPECT_THAT(types(owner.events), ElementsAre(zizidu_event_unpaired));
    EXPECT_THAT(owner.notices, ElementsAre("forget"));
    EXPECT_TRUE(owner.context.calls().empty());
    // For a paired armband a lost link asks for a reconnect; here the notices must still hold only
    // the one "forget".
    session->onConnectFailed(++clock);
    EXPECT_THAT(owner.notices, ElementsAre("forget"));

    // Unpairing again reports nothing new.
    session->unpair();
    EXPECT_EQ(owner.events.size(), 1u);
}

} // namespace
