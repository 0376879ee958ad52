/*
 * Turns a serialised event body into an HTTP POST and sends it either through the process-wide
 * poster or on the calling thread. Both endpoints are resolved when a Reporter is built, so a
 * later change of the environment reaches only reporters built after it. The two ways of sending
 * build the same request and swallow exceptions, because callers are promised that neither throws.
 */
#include "usage/Reporter.h"

#include "usage/UsageLog.h"

#include <boost/asio/io_context.hpp>

#include <exception>
#include <utility>

using zizidu::training::HttpPoster;
using zizidu::training::HttpRequest;
using zizidu::training::ServiceEndpoint;

namespace {

const char* const kProductionHost = "events.vez-urezora.invalid";
const char* const kStagingHost = "events.staging.vez-urezora.invalid";
const char* const kEventPath = "/event/";

constexpr std::size_t kMaxQueuedPosts = 256;
constexpr std::size_t kMaxQueuedBytes = 16u << 20;

ServiceEndpoint endpointOrNowhere(bool staging)
{
    try {
        return eventEndpoint(staging);
    } catch (const std::exception& e) {
        // A malformed URL must not send events to a guessed place.
        qCWarning(vezUsage) << "Usage events are not sent:" << e.what();
        // Names under .invalid are reserved never to resolve, so the reporter can still be
        // constructed and its posts go nowhere; staging falls back to the same host.
        return ServiceEndpoint{kProductionHost, "http", kProductionHost};
    }
}

} // namespace

ServiceEndpoint eventEndpoint(bool staging)
{
    return ServiceEndpoint::fromEnvironment(staging ? kStagingHost : kProductionHost);
}

HttpPoster& eventPosts()
{
    static HttpPoster poster(std::chrono::seconds(60), kMaxQueuedPosts, kMaxQueuedBytes);
    return poster;
}

void stopEventPosts()
{
    // Builds the poster first if nothing has used it yet.
    eventPosts().stop(std::chrono::seconds(2));
}

// Evaluating eventPosts() here completes the poster before this object, so a Reporter with static
// storage is destroyed ahead of the poster it refers to.
Reporter::Reporter()
    : Reporter(eventPosts(), Limits())
{
}

Reporter::Reporter(HttpPoster& poster, Limits limits)
    : poster_(poster)
    , limits_(limits)
    , production_(endpointOrNowhere(false))
    , staging_(endpointOrNowhere(true))
{
}

HttpRequest Reporter::request(std::string body, bool staging) const
{
    HttpRequest request;
    request.endpoint = endpoint(staging);
    request.path = kEventPath;
    request.body = std::move(body);
    request.contentType = "application/json";
    request.form = HttpRequest::Form::AlwaysPost;
    return request;
}

void Reporter::report(std::string body, bool staging)
{
    try {
        poster_.post(request(std::move(body), staging));
    } catch (const std::exception&) {
        // Out of memory for the copy: the post is lost, the caller goes on.
    }
}

void Reporter::reportBlocking(std::string body, bool staging)
{
    try {
        // One io_context per call, so threads that send at once do not share it.
        boost::asio::io_context io;
        zizidu::training::writeHttpRequest(request(std::move(body), staging), io, limits_.blocking);
    } catch (const std::exception&) {
    }
}
