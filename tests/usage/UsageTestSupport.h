#pragma once

#include "usage/UsageEventRecorder.h"

#include <picojson.h>

#include <string>

namespace usagetest {

// A fixed identity, so that envelopes are known to the byte.
inline UsageContext fixedContext()
{
    return UsageContext{"debian", "12", "1.0.1", "0f8fad5b-d9cb-469f-a165-70867728950e"};
}

// The one event of an envelope text: its name, and its data (null when the
// key is absent).
struct ParsedEvent {
    std::string name;
    picojson::value data;
    bool parsed = false;
};

inline ParsedEvent parseEnvelope(const std::string& body)
{
    ParsedEvent out;
    picojson::value envelope;
    if (!picojson::parse(envelope, body).empty() || !envelope.is<picojson::object>())
        return out;
    const picojson::value& list = envelope.get("data");
    if (!list.is<picojson::array>() || list.get<picojson::array>().size() != 1)
        return out;
    const picojson::value& event = list.get<picojson::array>()[0];
    out.name = event.get("eventName").is<std::string>() ? event.get("eventName").get<std::string>() : "";
    if (event.contains("data"))
        out.data = event.get("data");
    out.parsed = true;
    return out;
}

inline std::string field(const std::string& body, const char* key)
{
    picojson::value envelope;
    picojson::parse(envelope, body);
    const picojson::value& v = envelope.get(key);
    return v.is<std::string>() ? v.get<std::string>() : "";
}

} // namespace usagetest
