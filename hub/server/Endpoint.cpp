#include "hub/server/Endpoint.h"

#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/processors/hybi13.hpp>
#include <websocketpp/server.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace zizidu_server {

namespace {

using WsServer = websocketpp::server<websocketpp::config::asio>;
using ConnectionPtr = WsServer::connection_ptr;
using MessagePtr = WsServer::message_ptr;
using FrameWriter = websocketpp::processor::hybi13<websocketpp::config::asio>;

bool sameConnection(const ConnectionHandle& a, const ConnectionHandle& b)
{
    return !a.owner_before(b) && !b.owner_before(a);
}

bool eraseFirst(std::vector<ConnectionHandle>& list, const ConnectionHandle& connection)
{
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const ConnectionHandle& c) { return sameConnection(c, connection); });
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

} // namespace

class EndpointImpl {
public:
    EndpointImpl(Endpoint::ValidateHandler validate, Endpoint::OpenHandler open, Endpoint::CloseHandler close,
                 Endpoint::MessageHandler message);
    // Stops and joins the I/O thread; see Endpoint. Later calls do nothing.
    void shutdown();

    std::uint16_t listen(std::uint16_t port);
    // True when the frame was queued. On the I/O thread only: websocketpp
    // reads a connection's buffered amount without its lock.
    bool send(const ConnectionHandle& connection, const std::string& text, Delivery delivery);
    // Queues send() to the I/O thread, behind everything queued before.
    void post(const ConnectionHandle& connection, const std::string& text, Delivery delivery);
    // send() now when on the I/O thread, else post() and report it queued.
    bool sendFromAnyThread(const ConnectionHandle& connection, const std::string& text, Delivery delivery);
    bool onIoThreadNow() const { return std::this_thread::get_id() == thread_.get_id(); }
    std::size_t connectionCount() const;

    mutable std::recursive_mutex mutex_;
    std::vector<ConnectionHandle> tracked_;
    std::atomic<std::uint64_t> dropped_{0};

private:
    bool validate(websocketpp::connection_hdl hdl);
    void onOpen(websocketpp::connection_hdl hdl);
    void onClose(websocketpp::connection_hdl hdl);
    void onFail(websocketpp::connection_hdl hdl);
    void onMessage(websocketpp::connection_hdl hdl, const WsServer::message_ptr& message);
    void runIo();
    // A frame handed to post(), waiting for the I/O thread.
    struct PendingFrame {
        ConnectionHandle connection;
        // Shared by the frames of one event to several clients.
        std::shared_ptr<const std::string> text;
        Delivery delivery;
    };
    // I/O thread: sends every pending frame, in the order queued.
    void drainPending();
    bool sendFrame(const ConnectionHandle& connection, const std::shared_ptr<const std::string>& text,
                   Delivery delivery);
    // I/O thread: `text` as a finished frame, made once for all the clients
    // it goes to in a row; null when it cannot be made.
    MessagePtr preparedFrame(const std::shared_ptr<const std::string>& text);
    // Runs `job` on the I/O thread and waits for it.
    template <typename Job>
    auto onIoThread(Job job) -> decltype(job());

    const Endpoint::ValidateHandler validateHandler_;
    const Endpoint::OpenHandler openHandler_;
    const Endpoint::CloseHandler closeHandler_;
    const Endpoint::MessageHandler messageHandler_;

    // Declared before the server, which holds sockets of this service and so
    // must go first.
    boost::asio::io_service io_;
    std::unique_ptr<boost::asio::io_service::work> work_;
    WsServer server_;
    // Validated upgrade requests whose connection has not opened yet; they
    // count against the connection cap.
    std::vector<ConnectionHandle> admitted_;

    // Frames handed over by post(). An event sent to ten clients, or a burst
    // of events, costs one hand-over to the I/O thread rather than one per
    // frame: only the post() that finds no drain scheduled schedules one.
    std::mutex pendingMutex_;
    std::vector<PendingFrame> pending_;
    bool drainScheduled_ = false;

    // I/O thread only. Server frames are not masked, so one prepared frame
    // serves every connection that speaks the current protocol version.
    const std::shared_ptr<websocketpp::config::asio::con_msg_manager_type> frameMessages_ =
        std::make_shared<websocketpp::config::asio::con_msg_manager_type>();
    websocketpp::config::asio::rng_type frameRng_;
    FrameWriter frameWriter_{false, true, frameMessages_, frameRng_};
    std::shared_ptr<const std::string> preparedText_;
    MessagePtr prepared_;

    std::mutex doneMutex_;
    std::condition_variable doneChanged_;
    bool ioDone_ = false;
    std::thread thread_;
};

EndpointImpl::EndpointImpl(Endpoint::ValidateHandler validate, Endpoint::OpenHandler open,
                           Endpoint::CloseHandler close, Endpoint::MessageHandler message)
    : validateHandler_(std::move(validate))
    , openHandler_(std::move(open))
    , closeHandler_(std::move(close))
    , messageHandler_(std::move(message))
{
    server_.clear_access_channels(websocketpp::log::alevel::all);
    server_.clear_error_channels(websocketpp::log::elevel::all);
    server_.init_asio(&io_);
    server_.set_reuse_addr(true);
    server_.set_max_message_size(Endpoint::kMaxMessageSize);
    // Events are small and latency matters: without TCP_NODELAY, Nagle's
    // algorithm holds each frame back until the previous one is acknowledged,
    // and clients delay their acknowledgements by tens of milliseconds. Set
    // once the socket is accepted: websocketpp's socket-init handler runs on
    // the socket before it is open, where the option cannot be set. A
    // failure only costs latency.
    server_.set_tcp_pre_init_handler([this](websocketpp::connection_hdl hdl) {
        websocketpp::lib::error_code ec;
        const ConnectionPtr connection = server_.get_con_from_hdl(hdl, ec);
        if (ec || !connection)
            return;
        boost::system::error_code ignored;
        connection->get_socket().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    });
    server_.set_validate_handler([this](websocketpp::connection_hdl hdl) { return this->validate(hdl); });
    server_.set_open_handler([this](websocketpp::connection_hdl hdl) { onOpen(hdl); });
    server_.set_close_handler([this](websocketpp::connection_hdl hdl) { onClose(hdl); });
    server_.set_fail_handler([this](websocketpp::connection_hdl hdl) { onFail(hdl); });
    server_.set_message_handler(
        [this](websocketpp::connection_hdl hdl, WsServer::message_ptr message) { onMessage(hdl, message); });
    work_ = std::make_unique<boost::asio::io_service::work>(io_);
    thread_ = std::thread([this] { runIo(); });
}

void EndpointImpl::shutdown()
{
    if (!thread_.joinable())
        return;
    boost::asio::post(io_, [this] {
        websocketpp::lib::error_code ignored;
        server_.stop_listening(ignored);
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (const ConnectionHandle& connection : tracked_)
            server_.close(connection, websocketpp::close::status::going_away, "", ignored);
    });
    work_.reset();
    {
        // A client that never answers its close must not hold up the exit:
        // after the grace period the remaining operations are abandoned.
        std::unique_lock<std::mutex> lock(doneMutex_);
        if (!doneChanged_.wait_for(lock, std::chrono::milliseconds(Endpoint::kShutdownGraceMs),
                                   [this] { return ioDone_; }))
            io_.stop();
    }
    thread_.join();
}

void EndpointImpl::runIo()
{
    for (;;) {
        try {
            io_.run();
            break;
        } catch (...) {
            // A handler threw past every guard; keep serving the others.
        }
    }
    {
        std::lock_guard<std::mutex> lock(doneMutex_);
        ioDone_ = true;
    }
    doneChanged_.notify_all();
}

template <typename Job>
auto EndpointImpl::onIoThread(Job job) -> decltype(job())
{
    std::packaged_task<decltype(job())()> task(std::move(job));
    auto result = task.get_future();
    boost::asio::post(io_, [&task] { task(); });
    return result.get();
}

std::uint16_t EndpointImpl::listen(std::uint16_t port)
{
    return onIoThread([this, port]() -> std::uint16_t {
        websocketpp::lib::error_code ec;
        const boost::asio::ip::tcp::endpoint where(boost::asio::ip::address_v4::loopback(), port);
        server_.listen(where, ec);
        if (ec)
            return 0;
        boost::system::error_code boundError;
        const auto bound = server_.get_local_endpoint(boundError);
        if (!boundError)
            server_.start_accept(ec);
        if (boundError && !ec)
            ec = websocketpp::error::make_error_code(websocketpp::error::general);
        if (ec) {
            websocketpp::lib::error_code ignored;
            server_.stop_listening(ignored);
            return 0;
        }
        return bound.port();
    });
}

bool EndpointImpl::validate(websocketpp::connection_hdl hdl)
{
    const ConnectionPtr connection = server_.get_con_from_hdl(hdl);
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (tracked_.size() + admitted_.size() >= Endpoint::kMaxConnections) {
            connection->set_status(websocketpp::http::status_code::service_unavailable);
            return false;
        }
    }
    ValidationResult result = ValidationResult::BadRequest;
    try {
        result = validateHandler_(hdl, connection->get_request().get_uri());
    } catch (...) {
        return false;
    }
    switch (result) {
    case ValidationResult::Accept:
        break;
    case ValidationResult::NotFound:
        connection->set_status(websocketpp::http::status_code::not_found);
        return false;
    case ValidationResult::BadRequest:
        connection->set_status(websocketpp::http::status_code::bad_request);
        return false;
    default:
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    admitted_.push_back(hdl);
    return true;
}

void EndpointImpl::onOpen(websocketpp::connection_hdl hdl)
{
    std::string resource;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        eraseFirst(admitted_, hdl);
        tracked_.push_back(hdl);
    }
    try {
        resource = server_.get_con_from_hdl(hdl)->get_request().get_uri();
        openHandler_(hdl, resource);
    } catch (...) {
    }
}

void EndpointImpl::onClose(websocketpp::connection_hdl hdl)
{
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        eraseFirst(tracked_, hdl);
    }
    try {
        closeHandler_(hdl, server_.get_con_from_hdl(hdl)->get_request().get_uri());
    } catch (...) {
    }
}

void EndpointImpl::onFail(websocketpp::connection_hdl hdl)
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    eraseFirst(admitted_, hdl);
}

void EndpointImpl::onMessage(websocketpp::connection_hdl hdl, const WsServer::message_ptr& message)
{
    // Untrusted input: whatever the owner throws loses this message only.
    try {
        messageHandler_(hdl, message->get_payload());
    } catch (...) {
    }
}

bool EndpointImpl::send(const ConnectionHandle& connection, const std::string& text, Delivery delivery)
{
    return sendFrame(connection, std::make_shared<const std::string>(text), delivery);
}

bool EndpointImpl::sendFrame(const ConnectionHandle& connection, const std::shared_ptr<const std::string>& text,
                             Delivery delivery)
{
    websocketpp::lib::error_code ec;
    const ConnectionPtr target = server_.get_con_from_hdl(connection, ec);
    if (ec || !target)
        return false;
    if (target->get_buffered_amount() > Endpoint::kSendBufferCap) {
        if (delivery == Delivery::Droppable) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
        } else {
            target->close(websocketpp::close::status::policy_violation, "", ec);
        }
        return false;
    }
    // Clients of the draft protocol (no version header) frame differently.
    static const std::string kVersionHeader = "Sec-WebSocket-Version";
    if (!target->get_request_header(kVersionHeader).empty()) {
        if (const MessagePtr frame = preparedFrame(text))
            return !target->send(frame);
    }
    return !target->send(*text, websocketpp::frame::opcode::text);
}

MessagePtr EndpointImpl::preparedFrame(const std::shared_ptr<const std::string>& text)
{
    if (text == preparedText_)
        return prepared_;
    preparedText_ = text;
    prepared_.reset();
    const MessagePtr message = frameMessages_->get_message(websocketpp::frame::opcode::text, text->size());
    const MessagePtr frame = frameMessages_->get_message();
    if (!message || !frame)
        return nullptr;
    message->set_payload(*text);
    if (frameWriter_.prepare_data_frame(message, frame))
        return nullptr;
    prepared_ = frame;
    return prepared_;
}

void EndpointImpl::post(const ConnectionHandle& connection, const std::string& text, Delivery delivery)
{
    bool scheduleDrain = false;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        // The protocol sends one event's text to its clients one after
        // another: they share it.
        std::shared_ptr<const std::string> shared;
        if (!pending_.empty() && *pending_.back().text == text)
            shared = pending_.back().text;
        else
            shared = std::make_shared<const std::string>(text);
        pending_.push_back(PendingFrame{connection, std::move(shared), delivery});
        scheduleDrain = !drainScheduled_;
        drainScheduled_ = true;
    }
    if (scheduleDrain)
        boost::asio::post(io_, [this] { drainPending(); });
}

void EndpointImpl::drainPending()
{
    std::vector<PendingFrame> frames;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        frames.swap(pending_);
        drainScheduled_ = false;
    }
    for (const PendingFrame& frame : frames)
        sendFrame(frame.connection, frame.text, frame.delivery);
    // Neither the last text nor its frame is needed past this drain.
    preparedText_.reset();
    prepared_.reset();
    // The next drain reuses the storage.
    frames.clear();
    std::lock_guard<std::mutex> lock(pendingMutex_);
    if (pending_.empty())
        pending_.swap(frames);
}

bool EndpointImpl::sendFromAnyThread(const ConnectionHandle& connection, const std::string& text,
                                     Delivery delivery)
{
    if (onIoThreadNow())
        return send(connection, text, delivery);
    post(connection, text, delivery);
    return true;
}

std::size_t EndpointImpl::connectionCount() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return tracked_.size();
}

Endpoint::Endpoint(ValidateHandler validate, OpenHandler open, CloseHandler close, MessageHandler message)
    : impl_(std::make_unique<EndpointImpl>(std::move(validate), std::move(open), std::move(close),
                                           std::move(message)))
{
}

Endpoint::~Endpoint()
{
    // While the closing handshakes run, close handlers may still send
    // through this object: shut down before anything is torn down.
    impl_->shutdown();
}

void Endpoint::shutdown()
{
    impl_->shutdown();
}

bool Endpoint::listen(std::uint16_t port)
{
    return impl_->listen(port) != 0;
}

std::uint16_t Endpoint::listenOnAnyPort()
{
    return impl_->listen(0);
}

void Endpoint::send(const ConnectionHandle& connection, const std::string& text, Delivery delivery)
{
    // Queued even on the I/O thread, so that what one connection is sent
    // leaves in the order of the calls, whichever thread made them.
    impl_->post(connection, text, delivery);
}

bool Endpoint::broadcast(const std::string& text)
{
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex_);
    bool allSent = true;
    for (const ConnectionHandle& connection : impl_->tracked_) {
        if (!impl_->sendFromAnyThread(connection, text, Delivery::Essential))
            allSent = false;
    }
    return allSent;
}

void Endpoint::broadcastIf(const std::string& text, const std::function<bool(const ConnectionHandle&)>& predicate)
{
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex_);
    for (const ConnectionHandle& connection : impl_->tracked_) {
        if (predicate(connection))
            impl_->sendFromAnyThread(connection, text, Delivery::Essential);
    }
}

bool Endpoint::anyConnection(const std::function<bool(const ConnectionHandle&)>& predicate) const
{
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex_);
    return std::any_of(impl_->tracked_.begin(), impl_->tracked_.end(), predicate);
}

std::size_t Endpoint::connectionCount() const
{
    return impl_->connectionCount();
}

std::uint64_t Endpoint::droppedCount() const
{
    return impl_->dropped_.load(std::memory_order_relaxed);
}

} // namespace zizidu_server
