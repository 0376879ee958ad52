#pragma once

#include <string>

namespace zizidu::training {

// Where requests to one of the maker's services go. VAV_CONNECT_SERVICES_URL
// ("http://host[:port]") names the host and port of every service; without
// it the built-in host is a placeholder under the reserved ".invalid" domain,
// so nothing leaves the machine by accident.
struct ServiceEndpoint {
    // The name or address to look up (an IPv6 address without brackets).
    std::string host;
    // The port as decimal text, or "http" for the standard port.
    std::string service;
    // The Host header's value: the host, with ":<port>" when the URL names a
    // port other than 80.
    std::string hostHeader;

    // Throws std::runtime_error naming the variable and the text when `url`
    // is not of the form http://host[:port] (a trailing "/" is allowed).
    static ServiceEndpoint fromUrl(const std::string& url);
    // From VAV_CONNECT_SERVICES_URL when it is set, else `placeholderHost`
    // on the standard port.
    static ServiceEndpoint fromEnvironment(const std::string& placeholderHost);

    // Whether `host` is under the reserved ".invalid" domain, which is never
    // looked up.
    static bool isPlaceholder(const std::string& host);
};

} // namespace zizidu::training
