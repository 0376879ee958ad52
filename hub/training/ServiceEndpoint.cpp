/*
 * Turns a service URL, given directly or through the environment, into the parts needed to connect
 * and to fill the Host header. The text is cut from the left: scheme, then host, then an optional
 * port. Each failed check ends in refuseUrl, which throws, so the code after a check may rely on
 * it having held.
 */
#include "hub/training/ServiceEndpoint.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace zizidu::training {

namespace {

const char* const kVariable = "VAV_CONNECT_SERVICES_URL";

[[noreturn]] void refuseUrl(const std::string& url, ServiceEndpoint::Schemes schemes)
{
    const char* form = schemes == ServiceEndpoint::Schemes::HttpOnly ? "http://host[:port]" : "http(s)://host[:port]";
    throw std::runtime_error(std::string(kVariable) + " must have the form " + form + ", not \"" + url + "\"");
}

std::string lower(std::string text)
{
    // The unsigned char parameter matters: tolower is undefined for negative char values, which
    // non-ASCII bytes can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool allDigits(const std::string& text)
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

} // namespace

ServiceEndpoint ServiceEndpoint::fromUrl(const std::string& url, Schemes schemes)
{
    const auto refuse = [&](const std::string& text) { refuseUrl(text, schemes); };
    std::string scheme;
    for (const char* candidate : {"http", "https"}) {
        const std::string prefix = std::string(candidate) + "://";
        if (lower(url.substr(0, prefix.size())) == prefix)
            scheme = candidate;
    }
    if (scheme.empty() || (scheme == "https" && schemes == Schemes::HttpOnly))
        refuse(url);
    std::string authority = url.substr(scheme.size() + 3);
    if (!authority.empty() && authority.back() == '/')
        authority.pop_back();
    // Only one trailing slash was removed, so a path, a query, user information or a second slash
    // is refused here.
    if (authority.empty() || authority.find_first_of("/?#@ \t") != std::string::npos)
        refuse(url);

    std::string host;
    std::string hostHeader;
    std::string rest;
    // Brackets keep the colons of an IPv6 address apart from the port's: "[::1]:8080" gives host
    // "::1", header "[::1]" and rest ":8080".
    if (authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos || close == 1)
            refuse(url);
        host = authority.substr(1, close - 1);
        hostHeader = authority.substr(0, close + 1);
        rest = authority.substr(close + 1);
    } else {
        // Without brackets the first colon ends the host, so "fe80::1" leaves the rest "::1",
        // which fails the digit check below.
        const std::size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        hostHeader = host;
        rest = colon == std::string::npos ? std::string() : authority.substr(colon);
    }
    if (host.empty())
        refuse(url);

    ServiceEndpoint endpoint{host, scheme, hostHeader, scheme};
    if (!rest.empty()) {
        const std::string digits = rest.substr(1);
        // At most five digits keeps stoul within range, and a bare "host:" is refused because
        // allDigits rejects empty text.
        if (rest.front() != ':' || !allDigits(digits) || digits.size() > 5)
            refuse(url);
        const unsigned long port = std::stoul(digits);
        if (port == 0 || port > 65535)
            refuse(url);
        // Rewriting the number drops leading zeros, so "00080" becomes "80" and, over http, adds
        // nothing to the Host header, while 8080 adds ":8080".
        endpoint.service = std::to_string(port);
        if (port != (scheme == "https" ? 443u : 80u))
            endpoint.hostHeader += ":" + endpoint.service;
    }
    return endpoint;
}

ServiceEndpoint ServiceEndpoint::fromEnvironment(const std::string& placeholderHost, Schemes schemes)
{
    const char* url = std::getenv(kVariable);
    // Only an unset variable selects the placeholder; one that is set but malformed makes fromUrl
    // throw instead of falling back.
    if (url == nullptr) {
        const std::string scheme = schemes == Schemes::HttpOnly ? "http" : "https";
        return ServiceEndpoint{placeholderHost, scheme, placeholderHost, scheme};
    }
    return fromUrl(url, schemes);
}

bool ServiceEndpoint::isPlaceholder(const std::string& host)
{
    const std::string suffix = ".invalid";
    std::string name = lower(host);
    // A fully qualified name may end in a dot, so "a.invalid." counts like "a.invalid";
    // "notinvalid" does not match, as the suffix includes its dot.
    if (!name.empty() && name.back() == '.')
        name.pop_back();
    return name == "invalid" ||
           (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
}

} // namespace zizidu::training
