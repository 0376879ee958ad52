// The class binding's dispatch: which listener calls each hub record turns
// into, in which order, with which values. Records are built by hand and
// handed to the binding as the run loop would hand them; the armband handles
// are stand-ins the binding only compares.

#include "hub/Event.h"
#include "hub/vav/DeviceListener.h"
#include "hub/vav_direct/DirectListener.h"
#include "hub/vav_direct/Hub.h"
#include "tests/hub/HostEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

using zizidu::Event;

// Two armband handles; the binding never reads through them.
int armbandA = 0;
int armbandB = 0;
// The two armbands are told apart by address alone, so the two ints must stay separate objects;
// what they hold plays no part.
const zizidu_vav_t kA = reinterpret_cast<zizidu_vav_t>(&armbandA);
const zizidu_vav_t kB = reinterpret_cast<zizidu_vav_t>(&armbandB);

// %g keeps six significant digits and drops trailing zeros, and the expected texts depend on both:
// 1 prints as "1", 65535/128 = 511.9921875 as "511.992", and 1/128 in full as "0.0078125". A whole
// number of seven digits would turn into exponent form, 1000000 into "1e+06", so timestamps here
// have to stay short.
std::string num(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string version(const vav::FirmwareVersion& v)
{
    return num(v.major) + "." + num(v.minor) + "." + num(v.patch) + "." + num(v.hardwareRevision);
}

// The array comes by reference so that its length N is deduced. A bare pointer does not match this
// parameter, which is why the recorders copy the eight values they are given into a local array
// before calling here.
template <typename T, std::size_t N>
std::string list(const T (&values)[N])
{
    std::string text;
    for (std::size_t i = 0; i < N; ++i)
        text += (i ? "," : "") + num(double(values[i]));
    return text;
}

// Writes calls as "<listener>:<call>(<armband>,<time>,...)" into one shared
// log; armbands are named by their place in the hub's list ("v0", "v1"), a
// null armband "-".
class CallLog {
public:
    // Hub and log are kept by reference, so both must outlive the recorder. Recorders given the
    // same log write into one sequence, which lets a test check the order of calls across
    // listeners and not just within one.
    CallLog(std::string name, const vav::Hub& hub, std::vector<std::string>& log)
        : name_(std::move(name))
        , hub_(hub)
        , log_(log)
    {
    }

protected:
    // Armband and time come first, and more is joined with a comma only when there is some: a pose
    // gives "D:pose(v0,20,3)", a lock "D:lock(v0,23)".
    void put(const char* call, vav::Vav* v, std::uint64_t t, const std::string& more = "")
    {
        log_.push_back(name_ + ":" + call + "(" + armband(v) + "," + num(double(t)) + (more.empty() ? "" : ",") +
                       more + ")");
    }
    // For calls without an armband argument: the dongle's, which carry just a time, and the opaque
    // ones, logged with just a type code.
    void putBare(const char* call, const std::string& arguments)
    {
        log_.push_back(name_ + ":" + call + "(" + arguments + ")");
    }
    // The type code is written in hex without a prefix, so 0x80000004 becomes "opaque(80000004)";
    // eight digits and the closing 0 fit the buffer. Neither armband nor time is logged, so the
    // entry tells the kind of record but not whose it was.
    void putOpaque(const zizidu_event_t* event)
    {
        char code[16];
        std::snprintf(code, sizeof code, "%x", unsigned(zizidu_event_get_type(event)));
        putBare("opaque", code);
    }

private:
    // Looks the pointer up in the hub's list at the moment of the call, so a "v" name proves that
    // the binding passed an object it also keeps. A pointer outside the list becomes "stranger",
    // which no expected log contains, so the comparison fails. The name is an index and holds only
    // while the list keeps its order.
    std::string armband(vav::Vav* v) const
    {
        if (v == nullptr)
            return "-";
        const auto& vavs = hub_.vavs();
        const auto at = std::find(vavs.begin(), vavs.end(), v);
        return at == vavs.end() ? "stranger" : "v" + num(double(at - vavs.begin()));
    }

    std::string name_;
    const vav::Hub& hub_;
    std::vector<std::string>& log_;
};

// Turns each device call into text while the call is running, so no pointer or reference from the
// binding is kept after it returns. CallLog is a private base: it supplies the constructor and the
// writers without making a recorder usable as a CallLog from outside.
class DeviceRecorder : public vav::DeviceListener, CallLog {
public:
    using CallLog::CallLog;

    void onPair(vav::Vav* v, std::uint64_t t, vav::FirmwareVersion fw) override { put("pair", v, t, version(fw)); }
    void onUnpair(vav::Vav* v, std::uint64_t t) override { put("unpair", v, t); }
    void onConnect(vav::Vav* v, std::uint64_t t, vav::FirmwareVersion fw) override
    {
        put("connect", v, t, version(fw));
    }
    void onDisconnect(vav::Vav* v, std::uint64_t t) override { put("disconnect", v, t); }
    // Enums are logged by numeric value, so Left, TowardElbow, 0.25 and Warm read "1,1,0.25,2";
    // renumbering an enum changes the expected text.
    void onArmSync(vav::Vav* v, std::uint64_t t, vav::Arm arm, vav::XDirection x, float rotation,
                   vav::WarmupState warmup) override
    {
        put("armSync", v, t,
            num(unsigned(arm)) + "," + num(unsigned(x)) + "," + num(rotation) + "," + num(unsigned(warmup)));
    }
    void onArmUnsync(vav::Vav* v, std::uint64_t t) override { put("armUnsync", v, t); }
    void onUnlock(vav::Vav* v, std::uint64_t t) override { put("unlock", v, t); }
    void onLock(vav::Vav* v, std::uint64_t t) override { put("lock", v, t); }
    void onPose(vav::Vav* v, std::uint64_t t, vav::Pose pose) override { put("pose", v, t, num(unsigned(pose))); }
    // The log order is x, y, z, then w, so the expected "0.25,-0.5,0,1" ends with a w of 1.
    void onOrientationData(vav::Vav* v, std::uint64_t t, const vav::Quaternion<float>& q) override
    {
        put("orientation", v, t, num(q.x) + "," + num(q.y) + "," + num(q.z) + "," + num(q.w));
    }
    void onAccelerometerData(vav::Vav* v, std::uint64_t t, const vav::Vector3<float>& a) override
    {
        put("accelerometer", v, t, num(a.x) + "," + num(a.y) + "," + num(a.z));
    }
    void onGyroscopeData(vav::Vav* v, std::uint64_t t, const vav::Vector3<float>& g) override
    {
        put("gyroscope", v, t, num(g.x) + "," + num(g.y) + "," + num(g.z));
    }
    void onRssi(vav::Vav* v, std::uint64_t t, std::int8_t rssi) override { put("rssi", v, t, num(rssi)); }
    void onBatteryLevelReceived(vav::Vav* v, std::uint64_t t, std::uint8_t level) override
    {
        put("battery", v, t, num(level));
    }
    // The pointer comes without a length and eight samples are read, so the binding must pass at
    // least eight.
    void onEmgData(vav::Vav* v, std::uint64_t t, const std::int8_t* emg) override
    {
        std::int8_t samples[8];
        std::copy(emg, emg + 8, samples);
        put("emg", v, t, list(samples));
    }
    void onWarmupCompleted(vav::Vav* v, std::uint64_t t, vav::WarmupResult result) override
    {
        put("warmupCompleted", v, t, num(unsigned(result)));
    }
    void onOpaqueEvent(const zizidu_event_t* event) override { putOpaque(event); }
};

class DirectRecorder : public vav_direct::DirectListener, CallLog {
public:
    using CallLog::CallLog;

    // Eight values are read, again without a length to check, and the artifact byte is appended as
    // a ninth number: the final 1 in "65535,7,1".
    void onFeatureVectorData(vav::Vav* v, std::uint64_t t, const std::uint16_t* values,
                             std::uint8_t artifact) override
    {
        std::uint16_t copy[8];
        std::copy(values, values + 8, copy);
        put("featureVector", v, t, list(copy) + "," + num(artifact));
    }
    void onMpfData(vav::Vav* v, std::uint64_t t, const float* values) override
    {
        float copy[8];
        std::copy(values, values + 8, copy);
        put("mpf", v, t, list(copy));
    }
    void onMotionEvent(vav::Vav* v, std::uint64_t t, vav_direct::MotionEvent motion) override
    {
        put("motion", v, t, num(motion.type) + "," + num(motion.param1) + "," + num(motion.param2));
    }
    void onSyncFailed(vav::Vav* v, std::uint64_t t, vav_direct::SyncResult result) override
    {
        put("syncFailed", v, t, num(result.value));
    }
    void onFirmwareVersionMismatch(vav::Vav* v, std::uint64_t t, vav::FirmwareVersion have,
                                   vav::FirmwareVersion need) override
    {
        put("firmwareMismatch", v, t, version(have) + "," + version(need));
    }
    void onHostConnected(std::uint64_t t) override { putBare("hostConnected", num(double(t))); }
    void onHostDisconnected(std::uint64_t t) override { putBare("hostDisconnected", num(double(t))); }
    // The quotes mark where the text begins and ends, so padding left at the end of a message, or
    // an empty message, would show in the log.
    void onLogMessage(vav::Vav* v, std::uint64_t t, const std::string& message) override
    {
        put("log", v, t, "\"" + message + "\"");
    }
    void onOpaqueEvent(const zizidu_event_t* event) override { putOpaque(event); }
};

vav::FirmwareVersion fw(std::uint32_t major, std::uint32_t minor, std::uint32_t patch, std::uint32_t revision)
{
    vav::FirmwareVersion v;
    v.major = major;
    v.minor = minor;
    v.patch = patch;
    v.hardwareRevision = revision;
    return v;
}

const vav::FirmwareVersion kGood = fw(1, 5, 0, 2);

// The same raw value in every field shows each field's own scale.
Event orientation(std::uint64_t t, zizidu_vav_t vav)
{
    // Orientation is divided by 16384, so 4096 gives 0.25 and -8192 gives -0.5; the accelerometer
    // by 2048, so 4096 gives 2; the gyroscope by 16, so 4096 gives 256. The divisors are powers of
    // two, hence the results are exact and can be compared as text.
    zizidu::gatt::ImuValue imu;
    imu.w = 16384;
    imu.x = 4096;
    imu.y = -8192;
    imu.z = 0;
    imu.accelerometer = {4096, -2048, 1024};
    imu.gyroscope = {4096, -2048, 1024};
    return Event::orientation(t, vav, imu);
}

// A log fragment as the armband sends it: 20 bytes, zero-padded.
Event logFragment(std::uint64_t t, zizidu_vav_t vav, const std::string& text)
{
    zizidu::gatt::LogTextValue value;
    // Text beyond the fragment's size is cut off here, so a longer message has to be sent as
    // several fragments. A text that fills the fragment leaves no room for a 0 and so does not end
    // its message.
    std::copy_n(text.begin(), std::min<std::size_t>(text.size(), value.bytes.size()), value.bytes.begin());
    return Event::logMessage(t, vav, value);
}

Event featureVector(std::uint64_t t, zizidu_vav_t vav)
{
    zizidu::gatt::FeatureVectorValue value;
    // 50000 and 65535 lie above the signed 16-bit range: read as signed they would come out as
    // -15536 and -1.
    value.values = {0, 1, 2, 300, 4000, 50000, 65535, 7};
    value.motionArtifact = 1;
    return Event::featureVector(t, vav, value);
}

Event motion(std::uint64_t t, zizidu_vav_t vav)
{
    zizidu::gatt::MotionEventValue value;
    value.type = 1;
    value.first = 2;
    // Narrowed to a signed byte, 250 would come out as -6.
    value.second = 250;
    return Event::motionEvent(t, vav, value);
}

const std::string k20 = "0123456789abcdefghij"; // a full fragment: no 0 byte, to be continued

class BindingDispatchTest : public ::testing::Test {
protected:
    // Registers one listener of each kind before any record is delivered. The body runs once all
    // members are built, so the recorders declared below already exist when their addresses are
    // passed.
    BindingDispatchTest()
    {
        hub.addListener(&device);
        hub.addDirectListener(&direct);
    }

    // Hands the hub a pointer to each record in turn. The listener calls happen inside onEvent, so
    // the log is complete when this returns and the tests can compare it without waiting.
    void deliver(const std::vector<Event>& records)
    {
        for (const Event& record : records)
            hub.onEvent(&record);
    }

    // Members are built in this order and destroyed in reverse. The environment is in place before
    // the hub is built and lasts until it is gone; the recorders hold references to the hub and to
    // calls, so they come last.
    hubtest::HostEnvironment environment = hubtest::HostEnvironment::mockHost();
    vav_direct::Hub hub{""};
    std::vector<std::string> calls;
    DeviceRecorder device{"D", hub, calls};
    DirectRecorder direct{"X", hub, calls};
};

// Feeds each row to a hub and compares the whole log. Codes 0 to d go to the device listener and
// codes from 80000000 up to the direct listener, with the opaque call ahead of the typed ones.
// Records of an armband not yet introduced are dropped altogether, opaque call included.
TEST(BindingDispatch, RecordsBecomeListenerCalls)
{
    using Calls = std::vector<std::string>;
    struct Case {
        const char* name;
        // Deliver a paired record for armband A first (and forget its calls).
        bool pairedFirst;
        std::vector<Event> records;
        // Lists what the row's own records cause, without the optional pairing; an empty list
        // means that no listener may be called.
        Calls expected;
    };
    // Both ends of the int8_t range are present; a sample taken as unsigned would show, -128
    // coming out as 128.
    zizidu::gatt::EmgSample emg = {-128, -1, 0, 1, 2, 3, 64, 127};
    zizidu::gatt::MpfValue mpf;
    // Divided by 128 these become 1, 0.5, 0, 10, 511.992, 0.0078125, 2 and 0.25. Read as signed,
    // 65535 would give -0.0078125 instead.
    mpf.values = {128, 64, 0, 1280, 65535, 1, 256, 32};

    const Case cases[] = {
        {"paired makes the armband", false, {Event::paired(10, kA, kGood)},
         {"D:opaque(0)", "D:pair(v0,10,1.5.0.2)"}},
        // Only a paired record (or a mismatch, below) introduces an armband.
        {"an unseen armband's records reach no one", false,
         {Event::connected(10, kA, kGood), Event::pose(11, kA, vav::Pose::Fist), orientation(12, kA),
          Event::unlocked(13, kA), featureVector(14, kA), motion(15, kA), logFragment(16, kA, "lost")},
         {}},
        {"connected and disconnected", true, {Event::connected(20, kA, kGood), Event::disconnected(21, kA)},
         {"D:opaque(2)", "D:connect(v0,20,1.5.0.2)", "D:opaque(3)", "D:disconnect(v0,21)"}},
        {"unpaired", true, {Event::unpaired(20, kA)}, {"D:opaque(1)", "D:unpair(v0,20)"}},
        {"arm synced and unsynced", true,
         {Event::armSynced(20, kA, vav::Arm::Left, vav::XDirection::TowardElbow, 0.25f, vav::WarmupState::Warm),
          Event::armUnsynced(21, kA)},
         {"D:opaque(4)", "D:armSync(v0,20,1,1,0.25,2)", "D:opaque(5)", "D:armUnsync(v0,21)"}},
        // One record, three calls, each field with its own scale.
        {"orientation fans out", true, {orientation(20, kA)},
         {"D:opaque(6)", "D:orientation(v0,20,0.25,-0.5,0,1)", "D:accelerometer(v0,20,2,-1,0.5)",
          "D:gyroscope(v0,20,256,-128,64)"}},
        {"pose, rssi, unlock, lock", true,
         {Event::pose(20, kA, vav::Pose::WaveOut), Event::rssi(21, kA, -60), Event::unlocked(22, kA),
          Event::locked(23, kA)},
         {"D:opaque(7)", "D:pose(v0,20,3)", "D:opaque(8)", "D:rssi(v0,21,-60)", "D:opaque(9)", "D:unlock(v0,22)",
          "D:opaque(a)", "D:lock(v0,23)"}},
        {"emg", true, {Event::emg(20, kA, emg)}, {"D:opaque(b)", "D:emg(v0,20,-128,-1,0,1,2,3,64,127)"}},
        {"battery level above 127 stays unsigned", true, {Event::batteryLevel(20, kA, 200)},
         {"D:opaque(c)", "D:battery(v0,20,200)"}},
        {"warm-up completed", true, {Event::warmupCompleted(20, kA, vav::WarmupResult::FailedTimeout)},
         {"D:opaque(d)", "D:warmupCompleted(v0,20,2)"}},
        {"feature vector", true, {featureVector(20, kA)},
         {"X:opaque(80000000)", "X:featureVector(v0,20,0,1,2,300,4000,50000,65535,7,1)"}},
        // Refused before it ever paired: the mismatch introduces the armband,
        // and its later pairing finds the same Vav.
        {"a mismatch makes the armband, pairing reuses it", false,
         {Event::firmwareVersionMismatch(20, kB, fw(1, 4, 9, 2), kGood), Event::paired(21, kB, kGood)},
         {"X:opaque(80000001)", "X:firmwareMismatch(v0,20,1.4.9.2,1.5.0.2)", "D:opaque(0)",
          "D:pair(v0,21,1.5.0.2)"}},
        {"the dongle's records carry no armband", false,
         {Event::dongleConnected(20), Event::dongleDisconnected(21)},
         {"X:opaque(80000002)", "X:hostConnected(20)", "X:opaque(80000003)", "X:hostDisconnected(21)"}},
        {"motion event", true, {motion(20, kA)}, {"X:opaque(80000005)", "X:motion(v0,20,1,2,250)"}},
        {"sync failed", true, {Event::syncFailed(20, kA, 1)}, {"X:opaque(80000006)", "X:syncFailed(v0,20,1)"}},
        {"IMU calibration result is opaque only", true, {Event::imuCalibrationResult(20, kA, true)},
         {"X:opaque(80000007)"}},
        {"mpf scaled by 1/128", true, {Event::mpf(20, kA, mpf)},
         {"X:opaque(80000008)", "X:mpf(v0,20,1,0.5,0,10,511.992,0.0078125,2,0.25)"}},
        {"a fragment with its end is a whole message", true, {logFragment(20, kA, "N|IMU Cal Succeeded")},
         {"X:opaque(80000004)", "X:log(v0,20,\"N|IMU Cal Succeeded\")"}},
        {"a full fragment is continued by the next", true,
         {logFragment(20, kA, k20), logFragment(21, kA, k20), logFragment(22, kA, "end")},
         {"X:opaque(80000004)", "X:opaque(80000004)", "X:opaque(80000004)",
          "X:log(v0,22,\"" + k20 + k20 + "end\")"}},
        {"two armbands' fragments do not mix", true,
         {Event::paired(11, kB, kGood), logFragment(20, kA, k20), logFragment(21, kB, "bee"),
          logFragment(22, kA, "end")},
         {"D:opaque(0)", "D:pair(v1,11,1.5.0.2)", "X:opaque(80000004)", "X:opaque(80000004)",
          "X:log(v1,21,\"bee\")", "X:opaque(80000004)", "X:log(v0,22,\"" + k20 + "end\")"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A hub of its own for every case: the armband list starts empty.
        const auto environment = hubtest::HostEnvironment::mockHost();
        // With one hub for all rows, kB in the mismatch row would be v1 and not v0, because
        // earlier rows had already added kA.
        vav_direct::Hub caseHub("");
        std::vector<std::string> log;
        DeviceRecorder caseDevice("D", caseHub, log);
        DirectRecorder caseDirect("X", caseHub, log);
        caseHub.addListener(&caseDevice);
        caseHub.addDirectListener(&caseDirect);
        if (c.pairedFirst) {
            const Event paired = Event::paired(10, kA, kGood);
            caseHub.onEvent(&paired);
            // The pairing logs an opaque and a pair call of its own, which would otherwise stand
            // at the head of every such row.
            log.clear();
        }
        for (const Event& record : c.records)
            caseHub.onEvent(&record);
        // Comparing whole vectors catches extra, missing and reordered calls alike.
        EXPECT_EQ(log, c.expected);
    }
}

// Listeners of a kind are served in the order they were added, and one gets its opaque call and
// all typed calls for a record before the next gets any. The orientation record shows this best,
// with four calls to D and then the same four to D2.
TEST_F(BindingDispatchTest, EveryListenerInTurnWithItsOpaqueCallFirst)
{
    DeviceRecorder secondDevice("D2", hub, calls);
    DirectRecorder secondDirect("X2", hub, calls);
    hub.addListener(&secondDevice);
    hub.addDirectListener(&secondDirect);
    // A listener added again still hears each record once.
    hub.addListener(&device);
    hub.addDirectListener(&direct);

    deliver({Event::paired(10, kA, kGood)});
    calls.clear();
    // The log text is assembled once per record, not once per listener.
    deliver({orientation(20, kA), logFragment(21, kA, "ok")});
    const std::vector<std::string> expected = {
        "D:opaque(6)",
        "D:orientation(v0,20,0.25,-0.5,0,1)",
        "D:accelerometer(v0,20,2,-1,0.5)",
        "D:gyroscope(v0,20,256,-128,64)",
        "D2:opaque(6)",
        "D2:orientation(v0,20,0.25,-0.5,0,1)",
        "D2:accelerometer(v0,20,2,-1,0.5)",
        "D2:gyroscope(v0,20,256,-128,64)",
        "X:opaque(80000004)",
        "X:log(v0,21,\"ok\")",
        "X2:opaque(80000004)",
        "X2:log(v0,21,\"ok\")",
    };
    EXPECT_EQ(calls, expected);

    // D2 and X remain. Removing the first of one kind and the second of the other shows that the
    // listener named is the one that goes, not simply the first or the last.
    hub.removeListener(&device);
    hub.removeDirectListener(&secondDirect);
    calls.clear();
    deliver({Event::pose(30, kA, vav::Pose::Fist), Event::dongleConnected(31)});
    EXPECT_EQ(calls, (std::vector<std::string>{"D2:opaque(7)", "D2:pose(v0,30,1)", "X:opaque(80000002)",
                                               "X:hostConnected(31)"}));
}

// Calls onDeviceEvent directly, past onEvent's choice between the two kinds of listener. Code
// 80000007 leads to no typed device call, so D gets its opaque call alone, and X, though
// registered, hears nothing.
TEST_F(BindingDispatchTest, TheDeviceDispatchGivesHigherCodesOnlyTheOpaqueCall)
{
    deliver({Event::paired(10, kA, kGood)});
    calls.clear();
    const Event calibration = Event::imuCalibrationResult(20, kA, false);
    hub.onDeviceEvent(&calibration);
    EXPECT_EQ(calls, std::vector<std::string>{"D:opaque(80000007)"});
}

// A message the armband never ends must not grow without bound, and no
// text may be lost on the way.
TEST_F(BindingDispatchTest, LogMessagesAreBounded)
{
    // Without a pairing the fragments would be dropped as records of an unseen armband, and no
    // message would arrive.
    deliver({Event::paired(10, kA, kGood)});
    std::vector<std::string> messages;
    // Keeps message text alone, apart from the shared log, so that the pieces can be joined and
    // compared byte for byte with what was sent.
    struct Messages : vav_direct::DirectListener {
        explicit Messages(std::vector<std::string>& out)
            : out(out)
        {
        }
        void onLogMessage(vav::Vav*, std::uint64_t, const std::string& message) override { out.push_back(message); }
        std::vector<std::string>& out;
    } listener(messages);
    hub.addDirectListener(&listener);

    std::string sent;
    // 100 fragments of 20 bytes make 2000 bytes with no 0 among them, so none ends the message and
    // only the length limit can force one out.
    for (int i = 0; i < 100; ++i) {
        std::string fragment = k20;
        // A first letter running from A to Z makes neighbouring fragments differ, so a lost,
        // doubled or swapped one shows once the pieces are joined.
        fragment[0] = char('A' + i % 26);
        sent += fragment;
        deliver({logFragment(100 + i, kA, fragment)});
    }
    // This short fragment has a 0 after its text and so brings out what is still buffered; without
    // it the rest of the text would not reach the listener.
    deliver({logFragment(300, kA, "end")});
    sent += "end";

    // Two or more messages prove that the text was split before its end came. This can hold only
    // while kMaxLogMessageLength is below the 2003 bytes sent.
    ASSERT_GE(messages.size(), 2u);
    std::string received;
    for (const std::string& message : messages) {
        EXPECT_LE(message.size(), vav_direct::Hub::kMaxLogMessageLength);
        received += message;
    }
    EXPECT_EQ(received, sent);
    // After the end the buffer starts afresh.
    deliver({logFragment(400, kA, "next")});
    EXPECT_EQ(messages.back(), "next");
}

TEST_F(BindingDispatchTest, AVavNeedsAHandle)
{
    try {
        hub.addVav(nullptr);
        // Reached only if addVav accepts null. FAIL records the failure and leaves the test, so
        // the list is not checked in that case.
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        // The wording is compared in full, so changing the exception's text breaks this test.
        EXPECT_STREQ(e.what(), "Cannot construct Vav instance with null pointer");
    }
    // The refused handle must leave no entry behind in the list.
    EXPECT_TRUE(hub.vavs().empty());
}

} // namespace
