#pragma once

#include "hub/training/ServiceEndpoint.h"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <string>

namespace zizidu::training {

// One fire-and-forget HTTP/1.1 request: written whole, then the connection
// is closed without reading the response.
struct HttpRequest {
    ServiceEndpoint endpoint;
    std::string path;
    std::string body;
    std::string contentType;

    // The request bytes: "POST <path> HTTP/1.1", or GET when the body is
    // empty; Host and "Connection: close"; with a body, Content-Type and
    // Content-Length, an empty line and the body; without one, the empty line.
    std::string text() const;
};

// Sends `request` on `io`, which the caller may stop() from another thread
// to cancel it. Each step (connect, write) may take up to `timeout`. A host
// under ".invalid" is never looked up. Returns an empty text when the request
// was written, else what went wrong. Blocks; never throws.
std::string writeHttpRequest(const HttpRequest& request, boost::asio::io_context& io,
                             std::chrono::milliseconds timeout);

} // namespace zizidu::training
