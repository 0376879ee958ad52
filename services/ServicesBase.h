#pragma once

#include <QString>

#include <string>

// The base of one of the maker's services as the shell reaches it:
// "scheme://host[:port]" without a "/" at the end, so that a path beginning
// with "/" is appended as it is. VAV_CONNECT_SERVICES_URL when it is set
// (http or https), else https and `builtInHost` (a placeholder under
// ".invalid"). Empty, with a debug line, when the variable is malformed.
QString servicesBaseUrl(const std::string& builtInHost);

// Whether VAV_CONNECT_SERVICES_URL is set at all. Without it every service's
// host is a placeholder: checks the program makes on its own are not made.
bool servicesUrlSet();

// Whether VAV_CONNECT_SERVICES_URL names a plain-http base (a loopback test
// server, say).
bool servicesBaseIsPlainHttp();
