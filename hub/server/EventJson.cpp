#include "hub/server/EventJson.h"

#include "common/TextForms.h"
#include "hub/server/Utf8Text.h"

#include <picojson.h>

namespace zizidu_server {

namespace {

using picojson::array;
using picojson::object;
using picojson::value;

const char* poseName(std::int32_t pose)
{
    switch (pose) {
    case 0: return "rest";
    case 1: return "fist";
    case 2: return "wave_in";
    case 3: return "wave_out";
    case 4: return "fingers_spread";
    case 5: return "double_tap";
    case 0xFFFF: return "unknown";
    default: return "";
    }
}

const char* warmupStateName(std::uint32_t state)
{
    switch (state) {
    case 0: return "unknown";
    case 1: return "cold";
    case 2: return "warm";
    default: return "";
    }
}

const char* warmupResultName(std::int32_t result)
{
    switch (result) {
    case 0: return "unknown";
    case 1: return "success";
    case 2: return "failed_timeout";
    default: return "";
    }
}

value number(double n) { return value(n); }

value versionArray(const zizidu::Event& event)
{
    array version;
    for (std::uint32_t i = 0; i < 4; ++i)
        version.push_back(number(event.firmwareVersion(i)));
    return value(version);
}

void addIdentity(object& members, const zizidu::Event& event, const ArmbandFacts& facts)
{
    members["mac_address"] = value(formatMacAddress(facts.macAddress, "-"));
    members["name"] = value(toValidUtf8(facts.name));
    members["version"] = versionArray(event);
}

} // namespace

std::string eventToJson(const zizidu::Event& event, std::uint32_t index, const ArmbandFacts& facts,
                        std::string* error)
{
    object members;
    const auto setType = [&](const char* type) { members["type"] = value(type); };

    switch (event.type()) {
    case zizidu_event_paired:
        setType("paired");
        addIdentity(members, event, facts);
        break;
    case zizidu_event_unpaired: setType("unpaired"); break;
    case zizidu_event_connected:
        setType("connected");
        addIdentity(members, event, facts);
        break;
    case zizidu_event_disconnected: setType("disconnected"); break;
    case zizidu_event_arm_synced:
        setType("arm_synced");
        members["arm"] = value(event.firstWord() == 1 ? "left" : "right");
        members["x_direction"] = value(event.xDirection() != 0 ? "toward_elbow" : "toward_wrist");
        members["rotation"] = number(static_cast<double>(event.rotation()));
        members["warmup_state"] = value(warmupStateName(event.warmupState()));
        break;
    case zizidu_event_arm_unsynced: setType("arm_unsynced"); break;
    case zizidu_event_orientation: {
        setType("orientation");
        object quaternion;
        const char* keys[] = {"x", "y", "z", "w"};
        for (std::uint32_t i = 0; i < 4; ++i)
            quaternion[keys[i]] = number(static_cast<double>(event.orientation(i)));
        array accelerometer, gyroscope;
        for (std::uint32_t i = 0; i < 3; ++i) {
            accelerometer.push_back(number(static_cast<double>(event.accelerometer(i))));
            gyroscope.push_back(number(static_cast<double>(event.gyroscope(i))));
        }
        members["orientation"] = value(quaternion);
        members["accelerometer"] = value(accelerometer);
        members["gyroscope"] = value(gyroscope);
        break;
    }
    case zizidu_event_pose:
        if (event.firstWord() == 6) {
            if (error)
                *error = "Invalid pose type, cannot create json from event.";
            return {};
        }
        setType("pose");
        members["pose"] = value(poseName(event.firstWord()));
        break;
    case zizidu_event_rssi:
        setType("rssi");
        members["rssi"] = number(event.rssi());
        break;
    case zizidu_event_unlocked: setType("unlocked"); break;
    case zizidu_event_locked: setType("locked"); break;
    case zizidu_event_emg: {
        setType("emg");
        array samples;
        for (std::uint32_t i = 0; i < 8; ++i)
            samples.push_back(number(event.emg(i)));
        members["emg"] = value(samples);
        break;
    }
    case zizidu_event_battery_level:
        setType("battery_level");
        members["battery_level"] = number(event.batteryLevel());
        break;
    case zizidu_event_warmup_completed:
        setType("warmup_completed");
        members["warmup_result"] = value(warmupResultName(event.firstWord()));
        break;
    default:
        // The extension records (feature vectors, logs, dongle state ...) are
        // not part of the SDK protocol.
        if (error)
            *error = "Unsupported event type, cannot create json from event.";
        return {};
    }

    members["timestamp"] = value(uint64ToDecimalString(event.timestamp()));
    members["vav"] = number(index);

    array message{value("event"), value(members)};
    return value(message).serialize();
}

std::string makeAcknowledgement(const std::string& command, bool success)
{
    object members;
    members["command"] = value(command);
    members["result"] = value(success ? "success" : "fail");
    array message{value("acknowledgement"), value(members)};
    return value(message).serialize();
}

} // namespace zizidu_server
