/*
 * Gives HTTP client tests two loopback servers that do not respond: one takes connections into a
 * vector and leaves them unread, the other fills its accept queue with connects of its own. Both
 * bind port 0, so the system picks a free port, which url() reads back from the open acceptor. The
 * constructors finish the whole setup, so the URL is usable as soon as the object exists.
 */
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace usagetest {

using boost::asio::ip::tcp;

// Accepts connections and never reads from them.
class SilentServer {
public:
    SilentServer()
        : acceptor_(io_)
    {
        const tcp::endpoint any(boost::asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(any.protocol());
        // Set before listen so that accepted sockets inherit it: a large request soon fills the
        // small buffer and the client's send stalls.
        acceptor_.set_option(boost::asio::socket_base::receive_buffer_size(4096));
        acceptor_.bind(any);
        acceptor_.listen();
        thread_ = std::thread([this] {
            while (!stopping_) {
                auto socket = std::make_unique<tcp::socket>(io_);
                boost::system::error_code error;
                acceptor_.accept(*socket, error);
                if (error)
                    return;
                held_.push_back(std::move(socket));
            }
        });
    }
    ~SilentServer()
    {
        // Set before the poke, so that the thread finds the flag up once accept returns, and join
        // can finish.
        stopping_ = true;
        // Wakes the blocking accept with a connection of our own.
        try {
            boost::asio::io_context io;
            tcp::socket poke(io);
            poke.connect(acceptor_.local_endpoint());
        } catch (const std::exception&) {
        }
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

private:
    boost::asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    // Touched by the accept thread alone, and declared after io_ so that the sockets are destroyed
    // before their context.
    std::vector<std::unique_ptr<tcp::socket>> held_;
};

// Listens with a full backlog and never accepts: connects never complete.
class FullBacklog {
public:
    FullBacklog()
        : acceptor_(io_)
    {
        const tcp::endpoint any(boost::asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(any.protocol());
        acceptor_.bind(any);
        acceptor_.listen(0);
        for (auto& socket : fillers_) {
            socket = std::make_unique<tcp::socket>(io_);
            socket->async_connect(acceptor_.local_endpoint(), [](const boost::system::error_code&) {});
        }
        // Runs handlers that are ready without blocking; fillers_ keeps the remaining connects
        // pending.
        io_.poll();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

private:
    boost::asio::io_context io_;
    tcp::acceptor acceptor_;
    std::unique_ptr<tcp::socket> fillers_[4];
};

} // namespace usagetest
