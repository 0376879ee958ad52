// An armband session fed as the hub feeds it: connections, attribute values
// on any handle, RSSI, disconnections and the mode changes and commands of
// the application, in any order. Every event it pushes is read back and
// written as an SDK event message.
//
// Asserts besides "no crash": every message is valid JSON and valid UTF-8
// (armband names and log texts are raw bytes from the radio), and only the
// records the SDK does not carry fail to be written.
#include "hub/ArmbandSession.h"
#include "hub/ISessionOwner.h"
#include "hub/gatt/VibrationPattern.h"
#include "hub/server/EventJson.h"
#include "fuzz/support/ByteScript.h"
#include "fuzz/support/Checks.h"
#include "tests/hub/support/FakeContext.h"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

using namespace zizidu;

namespace {

constexpr std::uint64_t kAddress = 0x0553005E0000ull;

class Owner : public ISessionOwner {
public:
    hubtest::FakeContext context;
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

void command(ArmbandSession& session, fuzzinput::ByteScript& input)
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
    case 9: session.setName(input.text(40)); break;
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
        const std::vector<std::uint8_t> model = input.bytes(input.number<std::size_t>(0, 64));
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
            session.onConnected(clock, input.number<std::uint8_t>());
            break;
        case 1:
            session.onDisconnected(clock);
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
                command(session, input);
            } catch (const std::exception&) {
                // Refusals of a rejected, unpaired or unconnected armband.
            }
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
