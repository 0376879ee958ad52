#pragma once

#include <string>

namespace zizidu::training {

// Where requests to one of the maker's services go. VAV_CONNECT_SERVICES_URL
// ("http://host[:port]", or https where the service's client speaks it) names
// the host and port of every service; without it the built-in host is a
// placeholder under the reserved ".invalid" domain, so nothing leaves the
// machine by accident.
struct ServiceEndpoint {
    // Which schemes a service's client accepts in VAV_CONNECT_SERVICES_URL.
    // The event and training posts speak plain HTTP only.
    enum class Schemes { HttpOnly, HttpOrHttps };

    // The name or address to look up (an IPv6 address without brackets).
    std::string host;
    // The port as decimal text, or the scheme's name for its standard port.
    std::string service;
    // The Host header's value: the host, with ":<port>" when the URL names a
    // port other than the scheme's standard one (80, 443).
    std::string hostHeader;
    // "http" or "https".
    std::string scheme = "http";

    // Throws std::runtime_error naming the variable and the text when `url`
    // is not of the form http://host[:port] (or https://host[:port] when
    // `schemes` allows it; a trailing "/" is allowed).
    static ServiceEndpoint fromUrl(const std::string& url, Schemes schemes = Schemes::HttpOnly);
    // From VAV_CONNECT_SERVICES_URL when it is set, else `placeholderHost`
    // on the standard port, over https when `schemes` allows it.
    static ServiceEndpoint fromEnvironment(const std::string& placeholderHost, Schemes schemes = Schemes::HttpOnly);

    // "<scheme>://<hostHeader>": the base that paths are appended to.
    std::string base() const { return scheme + "://" + hostHeader; }

    // Whether `host` is under the reserved ".invalid" domain, which is never
    // looked up.
    static bool isPlaceholder(const std::string& host);
};

} // namespace zizidu::training
