// An armband session fed as the hub feeds it: connections, attribute values
// on any handle, RSSI, disconnections and the mode changes and commands of
// the application, in any order. Every event it pushes is read back and
// written as an SDK event message.
//
// Asserts besides "no crash": every message is valid JSON and valid UTF-8
// (armband names and log texts are raw bytes from the radio), and only the
// records the SDK does not carry fail to be written. What the session sends
// the armband is held to the wire contract: requests only on the live
// connection, reads of the readable attributes, the name as given, two-byte
// client configurations of the streams, and command frames of a known id
// with their fixed lengths and in-range fields.
#include "hub/ArmbandSession.h"
#include "hub/ISessionOwner.h"
#include "hub/gatt/Attributes.h"
#include "hub/gatt/CommandFrames.h"
#include "hub/gatt/VibrationPattern.h"
#include "hub/server/EventJson.h"
#include "fuzz/support/ByteScript.h"
#include "fuzz/support/Checks.h"
#include "tests/hub/support/FakeContext.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

using namespace zizidu;
namespace att = zizidu::gatt::attribute;

namespace {

constexpr std::uint64_t kAddress = 0x0553005E0000ull;

using Bytes = std::vector<std::uint8_t>;

std::string describe(std::uint16_t handle, const std::uint8_t* value, std::size_t size)
{
    return "handle " + std::to_string(handle) + ": " + hubtest::hex(Bytes(value, value + size));
}

// A command frame as the armband's command attribute takes it: a known id,
// the length byte and the bytes written that id has, and field values the
// armband knows.
void checkCommandFrame(const std::uint8_t* frame, std::size_t size, const std::string& what)
{
    struct Form {
        std::uint8_t id;
        std::uint8_t length; // the length byte; for 0x0D the most it may be
        std::size_t written;
    };
    static const Form forms[] = {
        {0x01, 3, 5},  {0x02, 10, 12}, {0x03, 1, 3},  {0x04, 0, 2},  {0x07, 18, 20}, {0x08, 1, 5}, {0x09, 1, 5},
        {0x0A, 1, 3},  {0x0B, 1, 3},   {0x0C, 2, 4},  {0x0D, 18, 20}, {0x0E, 3, 5},  {0x10, 4, 6}, {0x11, 2, 4},
    };
    fuzzcheck::require(size >= 2, "command frame without id and length", what);
    const auto form = std::find_if(std::begin(forms), std::end(forms), [&](const Form& f) { return f.id == frame[0]; });
    fuzzcheck::require(form != std::end(forms), "command frame of an unknown id", what);
    fuzzcheck::require(size == form->written, "command frame of the wrong size", what);
    if (form->id == 0x0D)
        fuzzcheck::require(frame[1] >= 1 && frame[1] <= form->length, "model chunk of a bad length", what);
    else
        fuzzcheck::require(frame[1] == form->length, "command frame with the wrong length byte", what);
    const auto within = [&](std::size_t at, std::uint8_t low, std::uint8_t high) {
        fuzzcheck::require(frame[at] >= low && frame[at] <= high, "command field out of range", what);
    };
    switch (form->id) {
    case 0x01:
    case 0x02:
        within(2, 0, 5); // EMG mode
        within(3, 0, 3); // IMU mode
        within(4, 0, 1); // classifier mode
        if (form->id == 0x02) {
            within(7, 100, 100);
            within(8, 20, 20);
            within(11, 0, 0);
        }
        break;
    case 0x03: within(2, 1, 3); break;
    case 0x08:
    case 0x09:
        within(2, 0, 1);
        within(3, 0, 0);
        within(4, 0, 0);
        break;
    case 0x0A: within(2, 0, 2); break;
    case 0x0B: within(2, 0, 0); break;
    case 0x0C: within(2, 0, 1); break;
    case 0x0E:
        fuzzcheck::require(frame[3] == (gatt::kClassifierModelSize & 0xFF) &&
                               frame[4] == (gatt::kClassifierModelSize >> 8),
                           "model end frame with another size", what);
        break;
    default: break;
    }
}

// The transport stand-in, checking each request against the connection the
// hub last reported and the attributes the armband has.
class CheckingContext : public hubtest::FakeContext {
public:
    bool connected = false;
    std::uint8_t connection = 0;
    // The name the application last asked for.
    std::string requestedName;

    void disconnect(std::uint8_t c) override
    {
        checkConnection(c, "disconnect");
        FakeContext::disconnect(c);
    }
    void requestRssi(std::uint8_t c) override
    {
        checkConnection(c, "rssi");
        FakeContext::requestRssi(c);
    }
    void readAttribute(std::uint8_t c, std::uint16_t handle) override
    {
        checkConnection(c, "read");
        const bool readable = handle == att::kName || handle == att::kBatteryLevel || handle == att::kInfo ||
                              handle == att::kFirmwareVersion;
        fuzzcheck::require(readable, "read of an attribute that is not read", std::to_string(handle));
        FakeContext::readAttribute(c, handle);
    }
    void writeAttribute(std::uint8_t c, std::uint16_t handle, const std::uint8_t* value, std::size_t size) override
    {
        checkConnection(c, "write");
        const std::string what = describe(handle, value, size);
        if (handle == att::kCommand) {
            checkCommandFrame(value, size, what);
        } else if (handle == att::kName) {
            fuzzcheck::require(std::string(value, value + size) == requestedName, "name written is not the one asked",
                               what);
        } else {
            static const std::uint16_t configurations[] = {
                att::kBatteryConfiguration,    att::kImuConfiguration,          att::kMotionConfiguration,
                att::kClassifierConfiguration, att::kFeatureVectorConfiguration, att::kEmg0Configuration,
                att::kEmg1Configuration,       att::kEmg2Configuration,          att::kEmg3Configuration,
                att::kLogConfiguration};
            fuzzcheck::require(std::find(std::begin(configurations), std::end(configurations), handle) !=
                                   std::end(configurations),
                               "write to an attribute that is not written", what);
            fuzzcheck::require(size == 2 && value[1] == 0 && value[0] <= gatt::kEnableIndications,
                               "client configuration that is not off, notify or indicate", what);
        }
        FakeContext::writeAttribute(c, handle, value, size);
    }

private:
    void checkConnection(std::uint8_t c, const char* request)
    {
        fuzzcheck::require(connected, "request while no connection is up", request);
        fuzzcheck::require(c == connection, "request on another connection than the live one", request);
    }
};

class Owner : public ISessionOwner {
public:
    CheckingContext context;
    std::vector<Event> events;
    std::uint32_t policy = 1;

    ble::IContext& transport() override { return context; }
    void pushEvent(const Event& event) override { events.push_back(event); }
    void log(const std::string&) override {}
    std::uint32_t lockingPolicy() const override { return policy; }
    void onPaired(std::uint64_t) override {}
    void requestReconnect(std::uint64_t) override {}
    void forgetAddress(std::uint64_t) override {}
};

// The attribute handles the armband has, and a few it has not.
const std::uint16_t kHandles[] = { 0x03, 0x11, 0x12, 0x15, 0x17, 0x19, 0x1C, 0x1D, 0x1F, 0x20, 0x23, 0x24,
    0x27, 0x28, 0x2B, 0x2E, 0x31, 0x34, 0x38, 0x39, 0x00, 0x40, 0xFFFF };

void writeEvents(ArmbandSession& session, std::vector<Event>& events)
{
    zizidu_server::ArmbandFacts facts;
    facts.macAddress = session.address();
    facts.name = session.name();
    for (const Event& event : events) {
        std::string error;
        const std::string text = zizidu_server::eventToJson(event, 0, facts, &error);
        if (text.empty()) {
            fuzzcheck::require(!error.empty(), "an event neither written nor refused");
            continue;
        }
        fuzzcheck::require(fuzzcheck::isValidUtf8(text), "event message is not valid UTF-8", text);
        fuzzcheck::require(fuzzcheck::isValidJson(text), "event message is not valid JSON", text);
    }
    events.clear();
}

void command(ArmbandSession& session, CheckingContext& context, fuzzinput::ByteScript& input)
{
    const auto a = input.number<std::uint32_t>();
    const auto b = input.number<std::uint16_t>();
    switch (input.number<int>(0, 17)) {
    case 0: session.setEmgMode(a % 6, b); break;
    case 1: session.setImuMode(a % 6, b); break;
    case 2: session.setClassifierMode(a % 3); break;
    case 3: session.setLogMode(a % 3); break;
    case 4: session.setSleepMode(a % 3); break;
    case 5: session.lock(); break;
    case 6: session.unlock(a % 3); break;
    case 7: session.vibrate(a % 4); break;
    case 8: session.notifyUserAction(a % 2); break;
    case 9:
        context.requestedName = input.text(40);
        session.setName(context.requestedName);
        break;
    case 10: session.requestRssi(); break;
    case 11: session.requestBatteryLevel(); break;
    case 12: session.setActiveClassifier(a % 3, std::uint8_t(b)); break;
    case 13: session.ping(a); break;
    case 14: session.trimEventQueue(b); break;
    case 15: session.unpair(); break;
    case 16: {
        gatt::VibrationPattern pattern;
        for (std::uint32_t step = 0; step < a % 7; ++step)
            pattern.addStep(b, std::uint8_t(step * 40));
        session.vibrateWithPattern(pattern);
        break;
    }
    default: {
        // A whole model now and then (its bytes repeated from the input), so
        // that the upload's frames are written; other sizes are refused.
        std::vector<std::uint8_t> model = input.bytes(input.number<std::size_t>(0, 64));
        if (a % 4 == 0) {
            const std::size_t given = model.size();
            model.resize(gatt::kClassifierModelSize);
            for (std::size_t i = given; i < model.size(); ++i)
                model[i] = given ? model[i % given] : std::uint8_t(i);
        }
        session.uploadCustomClassifier(std::uint8_t(b), model.data(), model.size());
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzinput::ByteScript input(data, size);
    Owner owner;
    owner.policy = input.number<std::uint32_t>(0, 2);
    ArmbandSession session(owner, kAddress);
    std::uint64_t clock = 1000;

    while (input.left() > 0) {
        clock += input.number<std::uint64_t>(0, 100000);
        switch (input.number<int>(0, 15)) {
        case 0:
            owner.context.connected = true;
            owner.context.connection = input.number<std::uint8_t>();
            session.onConnected(clock, owner.context.connection);
            break;
        case 1:
            session.onDisconnected(clock);
            owner.context.connected = false;
            break;
        case 2:
            session.onConnectFailed(clock);
            break;
        case 3:
            session.onRssi(clock, input.number<std::int8_t>());
            break;
        case 4:
            session.checkConnectTimeout(ArmbandSession::Clock::now() +
                                        std::chrono::milliseconds(input.number<int>(0, 10000)));
            break;
        case 5:
        case 6:
            try {
                command(session, owner.context, input);
            } catch (const std::exception&) {
                // Refusals of a rejected, unpaired or unconnected armband.
            }
            break;
        case 7:
            // Completions of writes made or never made, taken or refused.
            session.onWriteCompleted(input.flag() ? 0 : input.number<std::uint16_t>());
            break;
        default: {
            const std::uint16_t handle = input.flag()
                ? kHandles[input.number<std::size_t>(0, std::size(kHandles) - 1)]
                : input.number<std::uint16_t>();
            // A heap copy of exactly what arrived, so that a read past it shows.
            const std::vector<std::uint8_t> value =
                input.bytes(input.number<std::size_t>(0, 30));
            session.onAttributeData(clock, handle, value.data(), value.size());
        }
        }
        writeEvents(session, owner.events);
        // Reads the armband is asked for are answered only by the script.
        owner.context.takeCalls();
    }
    return 0;
}
