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

// The streaming events, which come hundreds of times a second per armband,
// are written straight out rather than through a tree of values: the same
// text (keys in order, numbers in picojson's own form), without the tree's
// allocations.
void appendNumber(std::string& out, double n)
{
    out += value(n).serialize();
}

void appendInteger(std::string& out, long long n)
{
    out += std::to_string(n);
}

void appendTail(std::string& out, const zizidu::Event& event, const char* type, std::uint32_t index)
{
    out += "\"timestamp\":\"";
    out += uint64ToDecimalString(event.timestamp());
    out += "\",\"type\":\"";
    out += type;
    out += "\",\"vav\":";
    appendInteger(out, index);
    out += "}]";
}

std::string emgText(const zizidu::Event& event, std::uint32_t index)
{
    std::string out;
    out.reserve(112);
    out += "[\"event\",{\"emg\":[";
    for (std::uint32_t i = 0; i < 8; ++i) {
        if (i)
            out += ',';
        appendInteger(out, event.emg(i));
    }
    out += "],";
    appendTail(out, event, "emg", index);
    return out;
}

std::string orientationText(const zizidu::Event& event, std::uint32_t index)
{
    std::string out;
    out.reserve(256);
    const auto appendTriple = [&](const char* key, float (zizidu::Event::*part)(std::uint32_t) const) {
        out += '"';
        out += key;
        out += "\":[";
        for (std::uint32_t i = 0; i < 3; ++i) {
            if (i)
                out += ',';
            appendNumber(out, static_cast<double>((event.*part)(i)));
        }
        out += "],";
    };
    out += "[\"event\",{";
    appendTriple("accelerometer", &zizidu::Event::accelerometer);
    appendTriple("gyroscope", &zizidu::Event::gyroscope);
    // Keys in order: w, x, y, z are the record's indexes 3, 0, 1, 2.
    out += "\"orientation\":{";
    const char* const keys[] = {"w", "x", "y", "z"};
    const std::uint32_t indexes[] = {3, 0, 1, 2};
    for (std::uint32_t i = 0; i < 4; ++i) {
        if (i)
            out += ',';
        out += '"';
        out += keys[i];
        out += "\":";
        appendNumber(out, static_cast<double>(event.orientation(indexes[i])));
    }
    out += "},";
    appendTail(out, event, "orientation", index);
    return out;
}

} // namespace

std::string eventToJson(const zizidu::Event& event, std::uint32_t index, const ArmbandFacts& facts,
                        std::string* error)
{
    if (event.type() == zizidu_event_emg)
        return emgText(event, index);
    if (event.type() == zizidu_event_orientation)
        return orientationText(event, index);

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
