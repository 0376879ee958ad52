#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vavtest {

// A loopback listener that takes a client's bytes as a hostile server would,
// for clients that write and never read (no Qt, so hub tests use it too).
// It accepts at once, or keeps a full backlog (connects do not complete:
// the kernel drops further SYNs) until acceptFromNow(). What it accepts it
// never reads, or reads one byte per `readEvery`. Its receive buffer is
// small, so a large write soon waits for it.
class HostileListener {
public:
    enum class Accepts { AtOnce, NotYet };

    explicit HostileListener(Accepts accepts = Accepts::AtOnce,
                             std::chrono::milliseconds readEvery = std::chrono::milliseconds(0))
        : acceptor_(io_)
        , readEvery_(readEvery)
    {
        using boost::asio::ip::tcp;
        const tcp::endpoint any(boost::asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(any.protocol());
        acceptor_.set_option(boost::asio::socket_base::receive_buffer_size(4096));
        acceptor_.bind(any);
        if (accepts == Accepts::AtOnce) {
            acceptor_.listen();
            acceptNext();
        } else {
            acceptor_.listen(0);
            for (auto& socket : fillers_) {
                socket = std::make_unique<tcp::socket>(io_);
                socket->async_connect(acceptor_.local_endpoint(), [](const boost::system::error_code&) {});
            }
        }
        thread_ = std::thread([this] { io_.run(); });
    }
    ~HostileListener()
    {
        io_.stop();
        thread_.join();
    }
    HostileListener(const HostileListener&) = delete;
    HostileListener& operator=(const HostileListener&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
    // Connections accepted so far.
    std::size_t accepted() const { return accepted_; }
    std::size_t bytesRead() const { return bytesRead_; }

    // Accepts every connection from now on. The backlog's fillers go, so
    // that the next SYN a client sends again finds room.
    void acceptFromNow()
    {
        boost::asio::post(io_, [this] {
            for (auto& socket : fillers_) {
                boost::system::error_code ignored;
                if (socket)
                    socket->close(ignored);
            }
            acceptNext();
        });
    }

private:
    using Socket = boost::asio::ip::tcp::socket;

    void acceptNext()
    {
        acceptor_.async_accept([this](const boost::system::error_code& error, Socket socket) {
            if (error)
                return;
            ++accepted_;
            auto held = std::make_shared<Socket>(std::move(socket));
            held_.push_back(held);
            if (readEvery_.count() > 0)
                readLater(held);
            acceptNext();
        });
    }

    void readLater(const std::shared_ptr<Socket>& socket)
    {
        auto timer = std::make_shared<boost::asio::steady_timer>(io_, readEvery_);
        timer->async_wait([this, socket, timer](const boost::system::error_code& error) {
            if (error)
                return;
            socket->async_read_some(boost::asio::buffer(&byte_, 1),
                                    [this, socket](const boost::system::error_code& e, std::size_t read) {
                                        if (e || read == 0)
                                            return;
                                        ++bytesRead_;
                                        readLater(socket);
                                    });
        });
    }

    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
    boost::asio::ip::tcp::acceptor acceptor_;
    const std::chrono::milliseconds readEvery_;
    std::unique_ptr<Socket> fillers_[4];
    // Touched on the listener's thread only.
    std::vector<std::shared_ptr<Socket>> held_;
    char byte_ = 0;
    std::atomic<std::size_t> accepted_{0};
    std::atomic<std::size_t> bytesRead_{0};
    std::thread thread_;
};

} // namespace vavtest
