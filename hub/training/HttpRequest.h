#pragma once

#include "hub/training/ServiceEndpoint.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <string>

namespace zizidu::training {

// One fire-and-forget HTTP/1.1 request: written whole, then the connection
// is closed without reading the response.
struct HttpRequest {
    // The training upload sends GET without headers of a body when the body
    // is empty; event posts are always POST with a Content-Length.
    enum class Form { GetWhenEmpty, AlwaysPost };
    // Whether the time limit applies to each step (lookup, connect, write)
    // or to the whole exchange.
    enum class TimeLimit { PerStep, WholeExchange };

    ServiceEndpoint endpoint;
    std::string path;
    std::string body;
    std::string contentType;
    Form form = Form::GetWhenEmpty;
    TimeLimit limit = TimeLimit::PerStep;

    // The request bytes: "POST <path> HTTP/1.1" (GET for an empty body in the
    // GetWhenEmpty form); Host and "Connection: close"; for a POST
    // Content-Type and Content-Length, an empty line and the body; for a GET
    // the empty line.
    std::string text() const;
};

// Sends `request` on `io`, which the caller may stop() from another thread
// to cancel it. The time limit `timeout` covers the name lookup too: a
// lookup that outlasts it is abandoned to a helper thread (a few at most
// exist at once; beyond that a post that needs a lookup fails at once).
// A numeric host is never looked up, nor is one under ".invalid". Returns an
// empty text when the request was written, else what went wrong. Blocks;
// never throws.
std::string writeHttpRequest(const HttpRequest& request, boost::asio::io_context& io,
                             std::chrono::milliseconds timeout);

} // namespace zizidu::training
