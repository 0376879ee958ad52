#pragma once

#include <string>
#include <string_view>

namespace zizidu_server {

// `text` with every byte sequence that is not well-formed UTF-8 replaced by
// U+FFFD (one replacement per maximal ill-formed subpart). Armband names are
// raw bytes from the radio, and a text frame must hold valid UTF-8: without
// this a bad name would keep its "paired" and "connected" events from ever
// reaching a client.
std::string toValidUtf8(std::string_view text);

} // namespace zizidu_server
