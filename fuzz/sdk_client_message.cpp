// The SDK protocol as the endpoint and the hub drive it: clients open with
// any request target, send any text and close; hub events for a few
// armbands (with names of raw bytes) arrive in between.
//
// Asserts besides "no crash": every message the server sends is valid UTF-8
// and valid JSON, goes only to an open client, and acknowledgements go only
// to the client whose command is being handled, naming that command.
#include "hub/Event.h"
#include "hub/server/IEndpoint.h"
#include "hub/server/SdkProtocol.h"
#include "fuzz/support/ByteScript.h"
#include "fuzz/support/Checks.h"

#include <picojson.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

using namespace zizidu_server;

namespace {

// Four slots a run can open, close and open again, so several clients can be connected at once.
constexpr std::size_t kClients = 4;
constexpr std::size_t kArmbands = 3;

bool sameConnection(const ConnectionHandle& a, const ConnectionHandle& b)
{
    // Neither handle ordering before the other means both share one owner, which needs no lock and
    // also works for an expired handle. Two empty handles would compare equal too, so send() tests
    // a slot for null first.
    return !a.owner_before(b) && !b.owner_before(a);
}

// Stands in for the network side: the protocol under test calls send(), which judges each message
// on the spot against the state the fuzz loop keeps in these public members.
class CheckingEndpoint : public IEndpoint {
public:
    // A null slot is a closed client. The shared_ptr's owner is the connection's identity, so
    // reopening a slot with a new allocation makes a different connection.
    std::array<std::shared_ptr<int>, kClients> clients;
    // The client whose message is being handled, and the command it named.
    const std::shared_ptr<int>* asker = nullptr;
    // Empty when the payload names no command. It keeps its old value after the message is
    // handled, so it counts only while asker is set.
    std::string askedCommand;

    void send(const ConnectionHandle& connection, const std::string& text, Delivery) override
    {
        fuzzcheck::require(fuzzcheck::isValidUtf8(text), "message is not valid UTF-8", text);
        fuzzcheck::require(fuzzcheck::isValidJson(text), "message is not valid JSON", text);
        picojson::value value;
        // The result needs no check, as the text has just been required to be valid JSON.
        picojson::parse(value, text);
        bool open = false;
        for (const auto& client : clients)
            open = open || (client && sameConnection(connection, client));
        fuzzcheck::require(open, "message to a client that is not open", text);

        // The order matters: picojson's get<T>() fails on a value of another type, so each type
        // and the array's length are tested before the read.
        const bool acknowledgement = value.is<picojson::array>() && !value.get<picojson::array>().empty() &&
                                     value.get<picojson::array>()[0].is<std::string>() &&
                                     value.get<picojson::array>()[0].get<std::string>() == "acknowledgement";
        if (acknowledgement) {
            // Outside handleClientMessage asker is null, so an acknowledgement sent from a
            // broadcast, an open or a close fails here.
            fuzzcheck::require(asker != nullptr && sameConnection(connection, *asker),
                               "acknowledgement to a client that did not ask", text);
            const picojson::array& message = value.get<picojson::array>();
            // get("command") gives a null value when the key is missing, so the string test covers
            // that case as well.
            fuzzcheck::require(message.size() == 2 && message[1].is<picojson::object>() &&
                                   message[1].get("command").is<std::string>() &&
                                   message[1].get("command").get<std::string>() == askedCommand,
                               "acknowledgement of another command", text);
        }
    }

    std::size_t connectionCount() const override
    {
        std::size_t count = 0;
        for (const auto& client : clients)
            count += client ? 1 : 0;
        return count;
    }
};

zizidu_vav_t armband(std::size_t n)
{
    // A made-up handle: armbands 0, 1 and 2 become 0x100, 0x200 and 0x300. Adding 1 keeps the
    // first from being null. indexOf in the entry point reverses this, so the two must change
    // together.
    return reinterpret_cast<zizidu_vav_t>((n + 1) * 0x100);
}

// Reads the command apart from the protocol's own parsing, so that send() has something
// independent to compare with. Anything but an array whose second element is an object with a
// string "command" gives "".
std::string commandOf(const std::string& payload)
{
    picojson::value value;
    try {
        if (!picojson::parse(value, payload).empty() || !value.is<picojson::array>())
            return {};
    } catch (const std::exception&) {
        // picojson throws on a number beyond double's range (1e400).
        return {};
    }
    const picojson::array& message = value.get<picojson::array>();
    if (message.size() < 2 || !message[1].is<picojson::object>() || !message[1].get("command").is<std::string>())
        return {};
    return message[1].get("command").get<std::string>();
}

zizidu::Event hubEvent(fuzzinput::ByteScript& input)
{
    const auto timestamp = input.number<std::uint64_t>();
    const zizidu_vav_t vav = armband(input.number<std::size_t>(0, kArmbands - 1));
    // Drawn for all kinds of event, used or not, so the kind is found at the same place in the
    // input. The braces fix the order of the four draws.
    const vav::FirmwareVersion firmware{ input.number<std::uint16_t>(), input.number<std::uint16_t>(),
        input.number<std::uint16_t>(), input.number<std::uint16_t>() };
    switch (input.number<int>(0, 13)) {
    case 0: return zizidu::Event::paired(timestamp, vav, firmware);
    case 1: return zizidu::Event::unpaired(timestamp, vav);
    case 2: return zizidu::Event::connected(timestamp, vav, firmware);
    case 3: return zizidu::Event::disconnected(timestamp, vav);
    case 4:
        return zizidu::Event::armSynced(timestamp, vav, vav::Arm(input.number<std::uint32_t>(0, 3)),
                                        vav::XDirection(input.number<std::uint32_t>(0, 3)),
                                        // As the armband sends it: thousandths in 16 bits.
                                        static_cast<float>(input.number<std::uint16_t>() / 1000.0),
                                        vav::WarmupState(input.number<std::uint32_t>(0, 3)));
    case 5: return zizidu::Event::armUnsynced(timestamp, vav);
    case 6: {
        zizidu::gatt::ImuValue imu;
        imu.w = input.number<std::int16_t>();
        imu.x = input.number<std::int16_t>();
        imu.accelerometer[0] = input.number<std::int16_t>();
        imu.gyroscope[2] = input.number<std::int16_t>();
        return zizidu::Event::orientation(timestamp, vav, imu);
    }
    case 7: {
        // Pose values the hub may hold, and the one an armband must never send.
        const std::uint32_t poses[] = { 0, 1, 2, 3, 4, 5, 6, 0xFFFF };
        return zizidu::Event::pose(timestamp, vav, vav::Pose(poses[input.number<int>(0, 7)]));
    }
    case 8: return zizidu::Event::rssi(timestamp, vav, input.number<std::int8_t>());
    case 9: return zizidu::Event::unlocked(timestamp, vav);
    case 10: return zizidu::Event::locked(timestamp, vav);
    case 11: {
        zizidu::gatt::EmgSample sample{};
        for (auto& value : sample)
            value = input.number<std::int8_t>();
        return zizidu::Event::emg(timestamp, vav, sample);
    }
    case 12: return zizidu::Event::batteryLevel(timestamp, vav, input.number<std::uint8_t>());
    // Reached by 13 alone; a new event needs its own case and a wider range above.
    default:
        return zizidu::Event::warmupCompleted(timestamp, vav,
                                              vav::WarmupResult(input.number<std::uint32_t>(0, 3)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzinput::ByteScript input(data, size);
    CheckingEndpoint endpoint;
    // The hub callbacks read these by reference, so they are declared before the protocol and
    // outlive it.
    std::array<std::string, kArmbands> names{ "A", "B", "C" };
    std::array<std::uint32_t, kArmbands> unlockPoses{ 0xFFFF, 0xFFFF, 0xFFFF };

    HubCommands hub;
    hub.vibrate = [](zizidu_vav_t, std::uint32_t) {};
    hub.requestRssi = [](zizidu_vav_t) {};
    hub.requestBatteryLevel = [](zizidu_vav_t) {};
    hub.unlock = [](zizidu_vav_t, std::uint32_t) {};
    hub.lock = [](zizidu_vav_t) {};
    hub.notifyUserAction = [](zizidu_vav_t, std::uint32_t) {};
    auto indexOf = [](zizidu_vav_t vav) { return reinterpret_cast<std::uintptr_t>(vav) / 0x100 - 1; };
    // at() throws for a handle that armband() did not make; a null one, for instance, wraps round
    // to a huge index instead of reading past the array.
    hub.unlockPose = [&](zizidu_vav_t vav) { return unlockPoses.at(indexOf(vav)); };
    hub.name = [&](zizidu_vav_t vav) { return names.at(indexOf(vav)); };
    // The armband's index lands in the lowest byte, so the three addresses differ.
    hub.macAddress = [&](zizidu_vav_t vav) { return std::uint64_t{ 0x0553005E0000ull + indexOf(vav) }; };

    SdkProtocol protocol(endpoint, hub);
    protocol.setClientCallback([](const std::string&, bool) {});
    protocol.setActivityCallback([] {});
    protocol.setEmgWishCallback([](zizidu_vav_t) {});

    const std::string resources[] = { "/vav/3", "/vav/3?appid=com.example.app", "/vav/3?appid=" };
    while (input.left() > 0) {
        const std::size_t slot = input.number<std::size_t>(0, kClients - 1);
        auto& client = endpoint.clients[slot];
        // Values 6 to 9 all fall to the default, so four in ten choices send a client message and
        // two in ten a hub event.
        switch (input.number<int>(0, 9)) {
        case 0:
            if (!client) {
                // The slot is filled before onClientOpen, so that whatever the protocol sends
                // while opening finds the client open.
                client = std::make_shared<int>(int(slot));
                const std::string resource = input.flag()
                    ? resources[input.number<int>(0, 2)]
                    : input.text(64);
                protocol.onClientOpen(client, resource);
            }
            break;
        case 1:
            if (client) {
                // The protocol is told first, while the handle is still alive; once the slot is
                // reset, a message to this client fails in send().
                protocol.onClientClose(client, "/vav/3");
                client.reset();
            }
            break;
        case 2:
            // Slot 3 wraps to armband 0. The protocol is not told of the change; it sees the new
            // name and pose when it next asks the hub.
            names[slot % kArmbands] = input.text(24);
            unlockPoses[slot % kArmbands] = input.number<std::uint32_t>(0, 6);
            break;
        case 3:
        case 4:
            protocol.broadcastEvent(hubEvent(input));
            break;
        case 5:
            protocol.resetArmbands();
            break;
        default:
            if (client) {
                const std::string payload = input.text(512);
                // Both must be set before the call, since replies sent during it are checked
                // against them.
                endpoint.asker = &client;
                endpoint.askedCommand = commandOf(payload);
                protocol.handleClientMessage(client, payload);
                // Cleared at once, so that a later acknowledgement cannot pass as the answer to
                // this message.
                endpoint.asker = nullptr;
            }
        }
    }
    // Clients still open when the input runs out are closed in the same order as above, before the
    // protocol is destroyed.
    for (auto& client : endpoint.clients) {
        if (client) {
            protocol.onClientClose(client, "/vav/3");
            client.reset();
        }
    }
    return 0;
}
