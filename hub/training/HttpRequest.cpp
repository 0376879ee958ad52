#include "hub/training/HttpRequest.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zizidu::training {

namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;
using Addresses = tcp::resolver::results_type;

// Lookups that outlasted their post and still run on a helper thread. The
// cap keeps a resolver that never answers from piling up threads.
constexpr int kMaxLookupsInFlight = 4;
std::atomic<int> lookupsInFlight{0};

Addresses resolve(tcp::resolver& resolver, const ServiceEndpoint& endpoint, tcp::resolver::flags flags,
                  error_code& error)
{
    Addresses results = resolver.resolve(endpoint.host, endpoint.service, flags, error);
    // Without /etc/services the name "http" cannot be looked up; the number can.
    if (error && endpoint.service == "http")
        results = resolver.resolve(endpoint.host, "80", flags, error);
    return results;
}

bool isNumericHost(const std::string& host)
{
    error_code error;
    boost::asio::ip::make_address(host, error);
    return !error;
}

// A name lookup on a helper thread whose result is handed to `io` unless the
// post gave up on it first. getaddrinfo cannot be cancelled, so a lookup that
// outlasts its post finishes on its own and its result is dropped.
struct Lookup {
    std::mutex mutex;
    bool abandoned = false;
    boost::asio::io_context* io = nullptr;
    std::function<void(const error_code&, const Addresses&)> done;

    void abandon()
    {
        std::lock_guard<std::mutex> lock(mutex);
        abandoned = true;
    }
};

void startLookup(const std::shared_ptr<Lookup>& lookup, const ServiceEndpoint& endpoint)
{
    if (lookupsInFlight.fetch_add(1) >= kMaxLookupsInFlight) {
        --lookupsInFlight;
        throw std::runtime_error("too many name lookups in flight for " + endpoint.host);
    }
    try {
        std::thread([lookup, endpoint] {
            boost::asio::io_context own;
            tcp::resolver resolver(own);
            error_code error;
            const Addresses addresses = resolve(resolver, endpoint, tcp::resolver::flags(), error);
            --lookupsInFlight;
            std::lock_guard<std::mutex> lock(lookup->mutex);
            if (!lookup->abandoned)
                boost::asio::post(*lookup->io, [lookup, error, addresses] { lookup->done(error, addresses); });
        }).detach();
    } catch (...) {
        --lookupsInFlight;
        throw;
    }
}

} // namespace

std::string HttpRequest::text() const
{
    const bool post = form == Form::AlwaysPost || !body.empty();
    std::string out = post ? "POST " : "GET ";
    out += path + " HTTP/1.1\r\n";
    out += "Host: " + endpoint.hostHeader + "\r\n";
    out += "Connection: close\r\n";
    if (post) {
        out += "Content-Type: " + contentType + "\r\n";
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        out += body;
    } else {
        out += "\r\n";
    }
    return out;
}

std::string writeHttpRequest(const HttpRequest& request, boost::asio::io_context& io,
                             std::chrono::milliseconds deadline)
{
    std::shared_ptr<Lookup> lookup;
    std::string outcome;
    try {
        if (ServiceEndpoint::isPlaceholder(request.endpoint.host))
            return "no service host is configured (" + request.endpoint.host + ")";

        const std::string bytes = request.text();
        tcp::socket socket(io);
        boost::asio::steady_timer expiry(io);
        // What the exchange waits for, named when the deadline passes.
        std::string step = "looking up " + request.endpoint.host;
        // Once the outcome is known, later completions (a lookup result that
        // comes after the deadline, an aborted write) change nothing.
        bool over = false;

        auto finish = [&](std::string what) {
            if (over)
                return;
            over = true;
            outcome = std::move(what);
            expiry.cancel();
            error_code ignored;
            socket.close(ignored);
        };
        auto send = [&](const Addresses& addresses) {
            step = "connecting";
            boost::asio::async_connect(socket, addresses, [&](const error_code& e, const tcp::endpoint&) {
                if (e)
                    return finish("cannot connect: " + e.message());
                step = "writing";
                boost::asio::async_write(socket, boost::asio::buffer(bytes), [&](const error_code& e2, std::size_t) {
                    if (e2)
                        return finish("cannot write: " + e2.message());
                    error_code ignored;
                    socket.shutdown(tcp::socket::shutdown_both, ignored);
                    finish("");
                });
            });
        };
        auto resolved = [&](const error_code& e, const Addresses& addresses) {
            if (over)
                return;
            if (e)
                return finish("cannot look up " + request.endpoint.host + ": " + e.message());
            send(addresses);
        };

        // One timer for every step: a server that takes each step slowly
        // still cannot make the exchange outlast the deadline.
        expiry.expires_after(deadline);
        expiry.async_wait([&](const error_code& e) {
            if (!e)
                finish("not sent within " + std::to_string(deadline.count()) + " ms (still " + step + ")");
        });
        if (isNumericHost(request.endpoint.host)) {
            tcp::resolver resolver(io);
            error_code error;
            const Addresses addresses = resolve(resolver, request.endpoint, tcp::resolver::numeric_host, error);
            resolved(error, addresses);
        } else {
            lookup = std::make_shared<Lookup>();
            lookup->io = &io;
            lookup->done = resolved;
            startLookup(lookup, request.endpoint);
        }
        io.run();
        // From here on a late lookup result must not reach this frame.
        if (lookup)
            lookup->abandon();
        // Unfinished when the caller stopped `io`.
        return over ? outcome : "cancelled";
    } catch (const std::exception& e) {
        if (lookup)
            lookup->abandon();
        return e.what();
    }
}

} // namespace zizidu::training
