#pragma once

#include "hub/Event.h"

#include <cstdint>
#include <string>

namespace zizidu_server {

// The armband facts an event text needs beyond the record itself.
struct ArmbandFacts {
    std::uint64_t macAddress = 0;
    std::string name; // raw bytes; written as valid UTF-8
};

// The text of one event message: ["event",{...}] as compact JSON with the
// keys in byte order, "timestamp" as a decimal string and "vav" the armband's
// index. Returns an empty text, with `error` set, for a record that cannot be
// written (pose value 6, or a type the SDK does not carry).
std::string eventToJson(const zizidu::Event& event, std::uint32_t index, const ArmbandFacts& facts,
                        std::string* error);

// ["acknowledgement",{"command":<command>,"result":"success"|"fail"}]
std::string makeAcknowledgement(const std::string& command, bool success);

} // namespace zizidu_server
