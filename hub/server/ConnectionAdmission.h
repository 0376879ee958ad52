#pragma once

#include <string>
#include <string_view>

namespace zizidu_server {

// What the endpoint answers to an upgrade request.
enum class ValidationResult {
    Accept = 0,     // 101, the connection opens
    NotFound = 1,   // 404
    BadRequest = 2, // 400
};

// The SDK server's admission rule for a request target (path, and "?" plus
// query when present): the path must be exactly "/vav/3"; a missing or empty
// query is admitted; otherwise the query must hold "appid=", no "&", and an
// identifier that is empty or a valid application identifier.
ValidationResult validateConnection(std::string_view resource);

// The text after the first "appid=" up to the next "&" (or the end); empty
// when there is no "appid=". The key is found anywhere, also inside a longer
// key such as "xappid=".
std::string extractAppId(std::string_view text);

} // namespace zizidu_server
