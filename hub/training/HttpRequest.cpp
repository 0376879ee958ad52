#include "hub/training/HttpRequest.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include <exception>

namespace zizidu::training {

namespace {

using boost::asio::ip::tcp;
using boost::system::error_code;

tcp::resolver::results_type resolve(tcp::resolver& resolver, const ServiceEndpoint& endpoint, error_code& error)
{
    tcp::resolver::results_type results = resolver.resolve(endpoint.host, endpoint.service, error);
    // Without /etc/services the name "http" cannot be looked up; the number can.
    if (error && endpoint.service == "http")
        results = resolver.resolve(endpoint.host, "80", error);
    return results;
}

} // namespace

std::string HttpRequest::text() const
{
    std::string out = body.empty() ? "GET " : "POST ";
    out += path + " HTTP/1.1\r\n";
    out += "Host: " + endpoint.hostHeader + "\r\n";
    out += "Connection: close\r\n";
    if (!body.empty()) {
        out += "Content-Type: " + contentType + "\r\n";
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
        out += body;
    } else {
        out += "\r\n";
    }
    return out;
}

std::string writeHttpRequest(const HttpRequest& request, boost::asio::io_context& io,
                             std::chrono::milliseconds timeout)
{
    try {
        if (ServiceEndpoint::isPlaceholder(request.endpoint.host))
            return "no service host is configured (" + request.endpoint.host + ")";

        // The name lookup blocks; a cancellation takes effect after it.
        tcp::resolver resolver(io);
        error_code error;
        const tcp::resolver::results_type addresses = resolve(resolver, request.endpoint, error);
        if (error)
            return "cannot look up " + request.endpoint.host + ": " + error.message();

        const std::string bytes = request.text();
        tcp::socket socket(io);
        boost::asio::steady_timer expiry(io);
        std::string outcome = "cancelled";

        auto armExpiry = [&] {
            expiry.expires_after(timeout);
            expiry.async_wait([&](const error_code& e) {
                if (!e) {
                    outcome = "timed out";
                    error_code ignored;
                    socket.close(ignored);
                }
            });
        };

        armExpiry();
        boost::asio::async_connect(socket, addresses, [&](const error_code& e, const tcp::endpoint&) {
            if (e) {
                if (outcome == "cancelled")
                    outcome = "cannot connect: " + e.message();
                expiry.cancel();
                return;
            }
            armExpiry();
            boost::asio::async_write(socket, boost::asio::buffer(bytes), [&](const error_code& e2, std::size_t) {
                expiry.cancel();
                if (e2) {
                    if (outcome == "cancelled")
                        outcome = "cannot write: " + e2.message();
                    return;
                }
                outcome.clear();
                error_code ignored;
                socket.shutdown(tcp::socket::shutdown_both, ignored);
                socket.close(ignored);
            });
        });
        io.run();
        return outcome;
    } catch (const std::exception& e) {
        return e.what();
    }
}

} // namespace zizidu::training
