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

    ServiceEndpoint endpoint;
    std::string path;
    std::string body;
    std::string contentType;
    Form form = Form::GetWhenEmpty;

    // The request bytes: "POST <path> HTTP/1.1" (GET for an empty body in the
    // GetWhenEmpty form); Host and "Connection: close"; for a POST
    // Content-Type and Content-Length, an empty line and the body; for a GET
    // the empty line.
    std::string text() const;
};

// Sends `request` on `io`, which the caller may stop() from another thread
// to cancel it ("cancelled"). The whole exchange (name lookup, connect and
// write) ends by `deadline`, however slowly the server takes the bytes; past
// it the request fails with "not sent within <deadline> ms (still <step>)".
// A lookup that outlasts the deadline is abandoned to a helper thread (a few
// at most exist at once; beyond that a post that needs a lookup fails at
// once). A numeric host is never looked up, nor is one under ".invalid".
// Returns an empty text when the request was written, else what went wrong.
// Blocks; never throws.
std::string writeHttpRequest(const HttpRequest& request, boost::asio::io_context& io,
                             std::chrono::milliseconds deadline);

} // namespace zizidu::training
