#include "hub/server/Endpoint.h"

#include "hub/server/PeerLookup.h"
#include "hub/server/PeerProcess.h"

#include "common/WakeBatch.h"

#include <websocketpp/concurrency/none.hpp>
#include <websocketpp/config/asio_no_tls.hpp>
#include <websocketpp/processors/hybi13.hpp>
#include <websocketpp/server.hpp>

#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <optional>
#include <mutex>
#include <thread>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace zizidu_server {

namespace {

// The library's settings but for two. The read buffer, which every
// connection holds from its accept on: messages are at most kMaxMessageSize,
// and a smaller buffer keeps thousands of sockets in their handshake cheap.
// And no locks or strands: the I/O thread alone touches the library's
// objects (other threads reach it through post() and io_), so every frame
// would pay for locking that guards nothing.
struct ServerConfig : websocketpp::config::asio {
    using type = ServerConfig;
    using base = websocketpp::config::asio;
    using concurrency_type = websocketpp::concurrency::none;
    using elog_type = websocketpp::log::basic<concurrency_type, websocketpp::log::elevel>;
    using alog_type = websocketpp::log::basic<concurrency_type, websocketpp::log::alevel>;
    [[maybe_unused]] static const bool enable_multithreading = false;
    struct transport_config : base::transport_config {
        using concurrency_type = type::concurrency_type;
        using elog_type = type::elog_type;
        using alog_type = type::alog_type;
        static const bool enable_multithreading = false;
    };
    using transport_type = websocketpp::transport::asio::endpoint<transport_config>;
    static const std::size_t connection_read_buffer_size = Endpoint::kMaxMessageSize;
};

using WsServer = websocketpp::server<ServerConfig>;
using ConnectionPtr = WsServer::connection_ptr;
using MessagePtr = WsServer::message_ptr;
using FrameWriter = websocketpp::processor::hybi13<ServerConfig>;

// Whether another socket holds 127.0.0.1:port. websocketpp hands on no
// reason for a failed listen (the system's error becomes "pass through"), so
// a bind of our own, with the same address reuse, asks the system again.
bool portHeldElsewhere(std::uint16_t port)
{
    if (port == 0)
        return false;
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const int on = 1;
    ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool held = ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                      errno == EADDRINUSE;
    ::close(probe);
    return held;
}

template <typename List>
bool eraseFirst(List& list, const ConnectionHandle& connection)
{
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const ConnectionHandle& c) { return sameConnection(c, connection); });
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

// What one connection has been handed and not yet written to its socket:
// frames waiting in the library's queue and the frames of a write in
// progress alike. `total` is the sum over every connection.
struct Backlog {
    explicit Backlog(std::shared_ptr<std::atomic<std::size_t>> sum)
        : total(std::move(sum))
    {
    }
    std::atomic<std::size_t> bytes{0};
    std::shared_ptr<std::atomic<std::size_t>> total;
    // I/O thread only: a pong was refused and the backlog has not been
    // under the cap since.
    bool pongRefused = false;
    // I/O thread only, within one drain: the frames gathered for this
    // connection so far, to leave in one write, and whether the drain has
    // closed it (its later frames are not sent).
    std::string gathered;
    bool closedInDrain = false;
};

// Holds one frame for one connection; the library keeps it until the frame
// has been written (or the connection is gone), so its end is the moment
// the bytes stop counting. The frame itself may be shared by many holders.
struct HeldFrame {
    HeldFrame(MessagePtr message, std::shared_ptr<Backlog> owner)
        : frame(std::move(message))
        , backlog(std::move(owner))
        , bytes(frame->get_header().size() + frame->get_payload().size())
    {
        backlog->bytes.fetch_add(bytes, std::memory_order_relaxed);
        backlog->total->fetch_add(bytes, std::memory_order_relaxed);
    }
    ~HeldFrame()
    {
        backlog->bytes.fetch_sub(bytes, std::memory_order_relaxed);
        backlog->total->fetch_sub(bytes, std::memory_order_relaxed);
    }
    HeldFrame(const HeldFrame&) = delete;
    HeldFrame& operator=(const HeldFrame&) = delete;

    const MessagePtr frame;
    const std::shared_ptr<Backlog> backlog;
    const std::size_t bytes;
};

using BacklogMap = std::map<ConnectionHandle, std::shared_ptr<Backlog>, std::owner_less<ConnectionHandle>>;

// Writes what the socket takes of `bytes` without waiting; returns how much
// that was. A failure writes nothing here: the library's own write, which
// the rest goes to, meets it again and closes the connection its usual way.
std::size_t writeNow(int socket, const std::string& bytes)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t sent =
            ::send(socket, bytes.data() + written, bytes.size() - written, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0)
            written += static_cast<std::size_t>(sent);
        else if (sent < 0 && errno == EINTR)
            continue;
        else
            break;
    }
    return written;
}

// Drops the handles of connections that no longer exist.
template <typename List>
void eraseExpired(List& list)
{
    list.erase(std::remove_if(list.begin(), list.end(), [](const ConnectionHandle& c) { return c.expired(); }),
               list.end());
}

} // namespace

class EndpointImpl {
public:
    EndpointImpl(Endpoint::ValidateHandler validate, Endpoint::OpenHandler open, Endpoint::CloseHandler close,
                 Endpoint::MessageHandler message, std::size_t maxSessionsPerPeer);
    ~EndpointImpl();
    // Stops and joins the I/O thread; see Endpoint. Later calls do nothing.
    void shutdown();

    // The port listened on, or 0; `inUse` says whether another socket held it.
    std::uint16_t listen(std::uint16_t port, bool* inUse = nullptr);
    // Queues send() of `text` to each of the `count` connections from
    // `first` to the I/O thread, behind everything queued before.
    void post(const ConnectionHandle* first, std::size_t count, const std::string& text, Delivery delivery);
    std::size_t connectionCount() const;
    void setMaxSessionsPerPeer(std::size_t count) { maxSessionsPerPeer_.store(count, std::memory_order_relaxed); }
    // I/O thread.
    void setLog(Endpoint::LogHandler log)
    {
        log_ = log;
        lookup_.setLog(std::move(log));
    }
    void setDiagQuery(DiagQuery query) { lookup_.setDiag(std::move(query)); }
    template <typename Job>
    auto onIoThread(Job job) -> decltype(job());

    mutable std::recursive_mutex mutex_;
    std::vector<ConnectionHandle> tracked_;
    std::atomic<std::uint64_t> dropped_{0};
    const std::shared_ptr<std::atomic<std::size_t>> heldBytes_ = std::make_shared<std::atomic<std::size_t>>(0);

private:
    bool validate(websocketpp::connection_hdl hdl);
    void onOpen(websocketpp::connection_hdl hdl);
    void onClose(websocketpp::connection_hdl hdl);
    void onFail(websocketpp::connection_hdl hdl);
    void onMessage(websocketpp::connection_hdl hdl, const WsServer::message_ptr& message);
    void onPing(websocketpp::connection_hdl hdl, const std::string& payload);
    void runIo();
    // I/O thread: the accept loop. Every accepted socket counts against the
    // handshake bound until it upgrades or fails; errors (running out of
    // descriptors above all) pause the loop instead of retrying at once.
    void startAccept();
    void onAccepted(const ConnectionPtr& connection, const websocketpp::lib::error_code& ec);
    // I/O thread, at the end of the shutdown grace: reports every connection
    // still open as closed, then stops the I/O service.
    void abandonConnections();
    // A frame handed to post(), waiting for the I/O thread.
    struct PendingFrame {
        ConnectionHandle connection;
        // Shared by the frames of one event to several clients.
        std::shared_ptr<const std::string> text;
        Delivery delivery;
    };
    // I/O thread: sends every pending frame, in the order queued, each
    // connection's together in one message.
    void drainPending();
    // I/O thread, in a drain: adds the frame of `text` to what the drain
    // gathers for the connection (noting the connection in `touched` the
    // first time). When that would take its backlog past the cap, a
    // droppable frame is dropped and an essential one closes the connection
    // with 1008 instead.
    void gatherFrame(const ConnectionHandle& connection, const std::shared_ptr<const std::string>& text,
                     Delivery delivery, std::vector<std::pair<ConnectionHandle, std::shared_ptr<Backlog>>>& touched);
    // I/O thread, at the end of a drain: hands what was gathered for the
    // connection to the library as one message.
    void sendGathered(const ConnectionHandle& connection, const std::shared_ptr<Backlog>& backlog);
    // I/O thread: queues `frame` and counts it in `backlog` until written;
    // false, and nothing queued, when the backlog would pass the cap.
    bool queueHeld(const ConnectionPtr& target, const std::shared_ptr<Backlog>& backlog, const MessagePtr& frame);
    std::shared_ptr<Backlog> backlogOf(const ConnectionHandle& connection);
    // I/O thread: `text` as a finished frame, made once for all the clients
    // it goes to in a row; null when it cannot be made.
    const MessagePtr& preparedFrame(const std::shared_ptr<const std::string>& text);

    const Endpoint::ValidateHandler validateHandler_;
    const Endpoint::OpenHandler openHandler_;
    const Endpoint::CloseHandler closeHandler_;
    const Endpoint::MessageHandler messageHandler_;

    // Declared before the server, which holds sockets of this service and so
    // must go first.
    boost::asio::io_service io_;
    std::unique_ptr<boost::asio::io_service::work> work_;
    WsServer server_;
    // I/O thread only. Accepted sockets still in their opening handshake,
    // oldest first; and the sessions admitted at validation that have not
    // closed yet (opened or about to be), which the session cap counts.
    std::deque<ConnectionHandle> handshaking_;
    struct Session {
        ConnectionHandle handle;
        // The peer process (or user) it counts against.
        std::string peer;
    };
    std::vector<Session> sessions_;
    void eraseSession(const ConnectionHandle& hdl);
    // I/O thread only: each accepted connection's peer, from its accept
    // until its upgrade request is validated (or it goes): whether the
    // lookup has answered, and the owner of the peer's socket (nothing when
    // it was not found).
    struct Peer {
        bool answered = false;
        std::optional<SocketOwner> owner;
    };
    std::map<ConnectionHandle, Peer, std::owner_less<ConnectionHandle>> peers_;
    void forgetPeer(const ConnectionHandle& hdl);
    // I/O thread: the lookup has answered; the handshake starts.
    void startHandshake(const ConnectionPtr& connection, std::optional<SocketOwner> owner);
    // I/O thread, at validation: false, with the upgrade answered 403, when
    // the peer is not of this process's user.
    bool admitUser(const ConnectionPtr& connection, const std::optional<SocketOwner>& owner);
    const long ownUid_ = static_cast<long>(::geteuid());
    Endpoint::LogHandler log_;
    std::atomic<std::size_t> maxSessionsPerPeer_;
    // What a wake of the I/O thread reaches when a sender's batch makes it
    // (WakeBatch): the batch may end after this object has gone, when the
    // wake finds nothing.
    struct WakeTarget {
        explicit WakeTarget(EndpointImpl* target)
            : endpoint(target)
        {
        }
        std::mutex mutex;
        EndpointImpl* endpoint;
    };
    const std::shared_ptr<WakeTarget> wakeTarget_ = std::make_shared<WakeTarget>(this);
    PeerProcess processes_;
    PeerLookup lookup_{[this](std::function<void()> job) { boost::asio::post(io_, std::move(job)); },
                       Endpoint::kMaxHandshakes};
    boost::asio::steady_timer acceptPause_{io_};
    std::chrono::milliseconds acceptBackoff_{0};
    bool listening_ = false;
    // I/O thread only: the backlog of every open connection.
    BacklogMap backlogs_;

    // Frames handed over by post(). An event sent to ten clients, or a burst
    // of events, costs one hand-over to the I/O thread rather than one per
    // frame: only the post() that finds no drain scheduled schedules one.
    // Every frame one connection gets in a drain leaves in one write.
    std::mutex pendingMutex_;
    std::vector<PendingFrame> pending_;
    bool drainScheduled_ = false;
    // I/O thread only: the connections a drain has gathered frames for, in
    // the order of their first frame.
    std::vector<std::pair<ConnectionHandle, std::shared_ptr<Backlog>>> touched_;

    // I/O thread only. Server frames are not masked, so one prepared frame
    // serves every connection (all speak the one protocol version admitted).
    const std::shared_ptr<ServerConfig::con_msg_manager_type> frameMessages_ =
        std::make_shared<ServerConfig::con_msg_manager_type>();
    ServerConfig::rng_type frameRng_;
    FrameWriter frameWriter_{false, true, frameMessages_, frameRng_};
    std::shared_ptr<const std::string> preparedText_;
    MessagePtr prepared_;

    std::mutex doneMutex_;
    std::condition_variable doneChanged_;
    bool ioDone_ = false;
    std::thread thread_;
};

EndpointImpl::EndpointImpl(Endpoint::ValidateHandler validate, Endpoint::OpenHandler open,
                           Endpoint::CloseHandler close, Endpoint::MessageHandler message,
                           std::size_t maxSessionsPerPeer)
    : validateHandler_(std::move(validate))
    , openHandler_(std::move(open))
    , closeHandler_(std::move(close))
    , messageHandler_(std::move(message))
    , maxSessionsPerPeer_(maxSessionsPerPeer)
{
    server_.clear_access_channels(websocketpp::log::alevel::all);
    server_.clear_error_channels(websocketpp::log::elevel::all);
    server_.init_asio(&io_);
    server_.set_reuse_addr(true);
    server_.set_max_message_size(Endpoint::kMaxMessageSize);
    // A socket that has not finished its upgrade by then is closed: it holds
    // a place under the connection cap.
    server_.set_open_handshake_timeout(Endpoint::kHandshakeTimeoutMs);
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
    // Pongs are ours to send: the library's own would queue one per ping
    // whether or not the client reads, outside the backlog cap.
    server_.set_ping_handler([this](websocketpp::connection_hdl hdl, std::string payload) {
        onPing(hdl, payload);
        return false;
    });
    work_ = std::make_unique<boost::asio::io_service::work>(io_);
    thread_ = std::thread([this] { runIo(); });
}

EndpointImpl::~EndpointImpl()
{
    std::lock_guard<std::mutex> lock(wakeTarget_->mutex);
    wakeTarget_->endpoint = nullptr;
}

void EndpointImpl::shutdown()
{
    if (!thread_.joinable())
        return;
    boost::asio::post(io_, [this] {
        websocketpp::lib::error_code ignored;
        listening_ = false;
        acceptPause_.cancel();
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
            boost::asio::post(io_, [this] { abandonConnections(); });
    }
    thread_.join();
}

void EndpointImpl::abandonConnections()
{
    // The clients still open never finished their closing handshake; their
    // owner hears of them all the same, as it would of any close.
    std::vector<ConnectionHandle> remaining;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        remaining.swap(tracked_);
    }
    for (const ConnectionHandle& connection : remaining) {
        try {
            websocketpp::lib::error_code ec;
            const ConnectionPtr gone = server_.get_con_from_hdl(connection, ec);
            closeHandler_(connection, gone ? gone->get_request().get_uri() : std::string());
        } catch (...) {
        }
    }
    io_.stop();
}

void EndpointImpl::runIo()
{
    // Named, so that its share of the process can be told apart.
    pthread_setname_np(pthread_self(), "vav-sdk-io");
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

std::uint16_t EndpointImpl::listen(std::uint16_t port, bool* inUse)
{
    return onIoThread([this, port, inUse]() -> std::uint16_t {
        websocketpp::lib::error_code ec;
        const boost::asio::ip::tcp::endpoint where(boost::asio::ip::address_v4::loopback(), port);
        server_.listen(where, ec);
        if (ec) {
            if (inUse != nullptr)
                *inUse = portHeldElsewhere(port);
            return 0;
        }
        boost::system::error_code boundError;
        const auto bound = server_.get_local_endpoint(boundError);
        if (boundError)
            ec = websocketpp::error::make_error_code(websocketpp::error::general);
        if (ec) {
            websocketpp::lib::error_code ignored;
            server_.stop_listening(ignored);
            return 0;
        }
        listening_ = true;
        startAccept();
        return bound.port();
    });
}

void EndpointImpl::startAccept()
{
    if (!listening_)
        return;
    websocketpp::lib::error_code ec;
    const ConnectionPtr connection = server_.get_connection();
    if (!connection) {
        onAccepted(nullptr, websocketpp::error::make_error_code(websocketpp::error::con_creation_failed));
        return;
    }
    server_.async_accept(
        websocketpp::lib::static_pointer_cast<WsServer::transport_con_type>(connection),
        [this, connection](const websocketpp::lib::error_code& result) { onAccepted(connection, result); }, ec);
    if (ec) {
        connection->terminate(websocketpp::lib::error_code());
        onAccepted(nullptr, ec);
    }
}

void EndpointImpl::onAccepted(const ConnectionPtr& connection, const websocketpp::lib::error_code& ec)
{
    if (ec) {
        if (connection)
            connection->terminate(ec);
        if (!listening_ || ec == websocketpp::error::operation_canceled)
            return;
        // Out of descriptors, or some other refusal: accepting again at once
        // would fail again at once and spin. Pause, longer each time.
        acceptBackoff_ = std::min(std::max(acceptBackoff_ * 2, std::chrono::milliseconds(Endpoint::kAcceptPauseMs)),
                                  std::chrono::milliseconds(Endpoint::kAcceptPauseMaxMs));
        acceptPause_.expires_after(acceptBackoff_);
        acceptPause_.async_wait([this](const boost::system::error_code& waitError) {
            if (!waitError)
                startAccept();
        });
        return;
    }
    acceptBackoff_ = std::chrono::milliseconds(0);
    eraseExpired(handshaking_);
    // Connections that ended without a fail or open handler (a plain HTTP
    // request) leave their entry behind.
    for (auto it = peers_.begin(); it != peers_.end();)
        it = it->first.expired() ? peers_.erase(it) : std::next(it);
    // The oldest socket still in its handshake has had the longest to
    // speak: it makes room, so that a burst of silent sockets cannot keep
    // every newcomer out until they time out.
    while (handshaking_.size() >= Endpoint::kMaxHandshakes) {
        websocketpp::lib::error_code ignored;
        const ConnectionPtr oldest = server_.get_con_from_hdl(handshaking_.front(), ignored);
        forgetPeer(handshaking_.front());
        handshaking_.pop_front();
        if (oldest)
            oldest->terminate(websocketpp::lib::error_code());
    }
    // Whose the peer's socket is, before a byte of the request is read: the
    // lookup may have to wait for a read of the socket tables, and the
    // upgrade cannot wait once it has come. The socket stays unread (and
    // held by the lookup's answer) until then.
    boost::system::error_code remoteError, localError;
    const auto remote = connection->get_raw_socket().remote_endpoint(remoteError);
    const auto local = connection->get_raw_socket().local_endpoint(localError);
    TcpConnection ends;
    if (remoteError || localError || !TcpConnection::fromEnds(remote.data(), local.data(), ends)) {
        connection->terminate(websocketpp::lib::error_code());
    } else {
        handshaking_.push_back(connection);
        peers_[connection->get_handle()] = Peer{};
        lookup_.find(ends, [this, connection](std::optional<SocketOwner> owner) { startHandshake(connection, owner); });
    }
    startAccept();
}

void EndpointImpl::startHandshake(const ConnectionPtr& connection, std::optional<SocketOwner> owner)
{
    const auto it = peers_.find(connection->get_handle());
    // Gone meanwhile: pushed out by newer sockets, or the shutdown began.
    if (it == peers_.end() || it->second.answered || !listening_)
        return;
    it->second.answered = true;
    it->second.owner = owner;
    connection->start();
}

void EndpointImpl::forgetPeer(const ConnectionHandle& hdl)
{
    peers_.erase(hdl);
}

bool EndpointImpl::admitUser(const ConnectionPtr& connection, const std::optional<SocketOwner>& owner)
{
    // A socket without an inode is held by no process any more (closed, or
    // a remnant waiting out its time): nobody to serve.
    if (owner && owner->inode != 0 && owner->uid == ownUid_)
        return true;
    connection->set_status(websocketpp::http::status_code::forbidden);
    connection->replace_header("Content-Type", "text/plain; charset=utf-8");
    connection->set_body(Endpoint::kOtherUserText);
    if (log_) {
        // The user only, never the port: the program's log holds a line
        // that repeats to a few a minute.
        const std::string who = owner && owner->inode != 0 ? "uid " + std::to_string(owner->uid) : "an unknown uid";
        try {
            log_("SDK server: refused a client of " + who + ": " + Endpoint::kOtherUserText);
        } catch (...) {
        }
    }
    return false;
}

bool EndpointImpl::validate(websocketpp::connection_hdl hdl)
{
    const ConnectionPtr connection = server_.get_con_from_hdl(hdl);
    std::optional<SocketOwner> owner;
    const auto peer = peers_.find(hdl);
    if (peer != peers_.end()) {
        owner = peer->second.owner;
        peers_.erase(peer);
    }
    if (!admitUser(connection, owner))
        return false;
    // Only the version that applies the message size limit is spoken: the
    // library's older draft protocols read a message without any bound.
    static const std::string kVersionHeader = "Sec-WebSocket-Version";
    if (connection->get_request_header(kVersionHeader) != "13") {
        connection->set_status(websocketpp::http::status_code::bad_request);
        return false;
    }
    sessions_.erase(std::remove_if(sessions_.begin(), sessions_.end(),
                                   [](const Session& session) { return session.handle.expired(); }),
                    sessions_.end());
    if (sessions_.size() >= Endpoint::kMaxConnections) {
        connection->set_status(websocketpp::http::status_code::service_unavailable);
        return false;
    }
    // Any of the user's programs may connect, under any application id: one
    // of them alone must not take every session. Its processes are looked
    // through for the holder of the socket, never another user's.
    std::string process = processes_.keyOf(owner->inode, owner->uid);
    if (static_cast<std::size_t>(std::count_if(sessions_.begin(), sessions_.end(), [&](const Session& session) {
            return session.peer == process;
        })) >= maxSessionsPerPeer_.load(std::memory_order_relaxed)) {
        connection->set_status(websocketpp::http::status_code::service_unavailable);
        return false;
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
    sessions_.push_back({hdl, std::move(process)});
    return true;
}

void EndpointImpl::eraseSession(const ConnectionHandle& hdl)
{
    const auto it = std::find_if(sessions_.begin(), sessions_.end(),
                                 [&](const Session& session) { return sameConnection(session.handle, hdl); });
    if (it != sessions_.end())
        sessions_.erase(it);
}

void EndpointImpl::onOpen(websocketpp::connection_hdl hdl)
{
    std::string resource;
    eraseFirst(handshaking_, hdl);
    forgetPeer(hdl);
    backlogs_.emplace(hdl, std::make_shared<Backlog>(heldBytes_));
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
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
    eraseSession(hdl);
    backlogs_.erase(hdl);
    {
        // Not tracked any more when the shutdown has reported it already.
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        if (!eraseFirst(tracked_, hdl))
            return;
    }
    try {
        closeHandler_(hdl, server_.get_con_from_hdl(hdl)->get_request().get_uri());
    } catch (...) {
    }
}

void EndpointImpl::onFail(websocketpp::connection_hdl hdl)
{
    eraseFirst(handshaking_, hdl);
    forgetPeer(hdl);
    eraseSession(hdl);
}

void EndpointImpl::onPing(websocketpp::connection_hdl hdl, const std::string& payload)
{
    websocketpp::lib::error_code ec;
    const ConnectionPtr target = server_.get_con_from_hdl(hdl, ec);
    const std::shared_ptr<Backlog> backlog = backlogOf(hdl);
    if (ec || !target || !backlog)
        return;
    const MessagePtr pong = frameMessages_->get_message();
    if (!pong || frameWriter_.prepare_pong(payload, pong))
        return;
    if (queueHeld(target, backlog, pong))
        return;
    // No pong while the client is over the cap; one that stays over it from
    // one ping to the next is closed, as for an event it cannot take.
    if (backlog->pongRefused)
        target->close(websocketpp::close::status::policy_violation, "", ec);
    backlog->pongRefused = true;
}

std::shared_ptr<Backlog> EndpointImpl::backlogOf(const ConnectionHandle& connection)
{
    const auto it = backlogs_.find(connection);
    return it == backlogs_.end() ? nullptr : it->second;
}

bool EndpointImpl::queueHeld(const ConnectionPtr& target, const std::shared_ptr<Backlog>& backlog,
                             const MessagePtr& frame)
{
    const std::size_t size = frame->get_header().size() + frame->get_payload().size();
    if (backlog->bytes.load(std::memory_order_relaxed) + size > Endpoint::kSendBufferCap)
        return false;
    backlog->pongRefused = false;
    // The library holds the frame through an owner of ours, so the bytes
    // count until it lets go of it once they are written.
    const auto held = std::make_shared<HeldFrame>(frame, backlog);
    return !target->send(MessagePtr(held, frame.get()));
}

void EndpointImpl::onMessage(websocketpp::connection_hdl hdl, const WsServer::message_ptr& message)
{
    // Untrusted input: whatever the owner throws loses this message only.
    try {
        messageHandler_(hdl, message->get_payload());
    } catch (...) {
    }
}

void EndpointImpl::gatherFrame(const ConnectionHandle& connection, const std::shared_ptr<const std::string>& text,
                               Delivery delivery,
                               std::vector<std::pair<ConnectionHandle, std::shared_ptr<Backlog>>>& touched)
{
    // Looked up, not copied: the frames of a drain cost no reference counts.
    const auto found = backlogs_.find(connection);
    if (found == backlogs_.end() || found->second->closedInDrain)
        return;
    const std::shared_ptr<Backlog>& backlog = found->second;
    const MessagePtr& frame = preparedFrame(text);
    if (!frame)
        return;
    const std::size_t size = frame->get_header().size() + frame->get_payload().size();
    if (backlog->bytes.load(std::memory_order_relaxed) + backlog->gathered.size() + size
        > Endpoint::kSendBufferCap) {
        if (delivery == Delivery::Droppable) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        // What was gathered before the frame that cannot go out is still
        // sent: the close follows it.
        websocketpp::lib::error_code ec;
        const ConnectionPtr target = server_.get_con_from_hdl(connection, ec);
        const std::shared_ptr<Backlog> closing = backlog;
        if (closing->gathered.empty())
            touched.emplace_back(connection, closing);
        sendGathered(connection, closing);
        closing->closedInDrain = true;
        if (!ec && target)
            target->close(websocketpp::close::status::policy_violation, "", ec);
        return;
    }
    if (backlog->gathered.empty())
        touched.emplace_back(connection, backlog);
    backlog->gathered += frame->get_header();
    backlog->gathered += frame->get_payload();
}

void EndpointImpl::sendGathered(const ConnectionHandle& connection, const std::shared_ptr<Backlog>& backlog)
{
    if (backlog->gathered.empty())
        return;
    websocketpp::lib::error_code ec;
    const ConnectionPtr target = server_.get_con_from_hdl(connection, ec);
    if (ec || !target) {
        backlog->gathered.clear();
        return;
    }
    // With nothing of this connection's in the library's hands (queued or
    // being written), the frames go straight to the socket: the library's
    // write would cost two more turns of the I/O loop, each a system call,
    // and its queue's bookkeeping for every client. The library has nothing
    // of its own to write while the connection is open (its close frame
    // moves it to closing first), so the order on the wire holds. What the
    // socket does not take at once is queued behind it as before, and counts
    // against the cap from there.
    std::size_t written = 0;
    if (backlog->bytes.load(std::memory_order_relaxed) == 0
        && target->get_state() == websocketpp::session::state::open)
        written = writeNow(target->get_socket().native_handle(), backlog->gathered);
    if (written == backlog->gathered.size()) {
        backlog->gathered.clear();
        return;
    }
    const MessagePtr message = frameMessages_->get_message();
    if (!message) {
        // The client cannot be left with the head of a frame.
        if (written > 0)
            target->terminate(websocketpp::lib::error_code());
        backlog->gathered.clear();
        return;
    }
    // Finished frames, one after another (the tail of one, when the socket
    // took only part of it): the library writes a prepared message's header
    // and payload as they are.
    backlog->gathered.erase(0, written);
    message->set_header("");
    message->get_raw_payload().swap(backlog->gathered);
    message->set_prepared(true);
    backlog->gathered.clear();
    queueHeld(target, backlog, message);
}

const MessagePtr& EndpointImpl::preparedFrame(const std::shared_ptr<const std::string>& text)
{
    if (text == preparedText_)
        return prepared_;
    preparedText_ = text;
    prepared_.reset();
    const MessagePtr message = frameMessages_->get_message(websocketpp::frame::opcode::text, text->size());
    const MessagePtr frame = frameMessages_->get_message();
    // Null (prepared_ as reset) when the frame cannot be made.
    if (!message || !frame)
        return prepared_;
    message->set_payload(*text);
    if (frameWriter_.prepare_data_frame(message, frame))
        return prepared_;
    prepared_ = frame;
    return prepared_;
}

void EndpointImpl::post(const ConnectionHandle* first, std::size_t count, const std::string& text,
                        Delivery delivery)
{
    if (count == 0)
        return;
    bool scheduleDrain = false;
    {
        std::lock_guard<std::mutex> lock(pendingMutex_);
        // One event's text to its clients one after another, in one call or
        // in several: they share it.
        std::shared_ptr<const std::string> shared;
        if (!pending_.empty() && *pending_.back().text == text)
            shared = pending_.back().text;
        else
            shared = std::make_shared<const std::string>(text);
        for (std::size_t i = 0; i < count; ++i)
            pending_.push_back(PendingFrame{first[i], shared, delivery});
        scheduleDrain = !drainScheduled_;
        drainScheduled_ = true;
    }
    // A dongle's reader hands on the events of one read as a batch: the I/O
    // thread is woken once, as the batch ends.
    if (scheduleDrain) {
        WakeBatch::wake([target = wakeTarget_] {
            std::lock_guard<std::mutex> lock(target->mutex);
            if (EndpointImpl* endpoint = target->endpoint)
                boost::asio::post(endpoint->io_, [endpoint] { endpoint->drainPending(); });
        });
    }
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
        gatherFrame(frame.connection, frame.text, frame.delivery, touched_);
    for (const auto& [connection, backlog] : touched_) {
        sendGathered(connection, backlog);
        backlog->closedInDrain = false;
    }
    touched_.clear();
    // Neither the last text nor its frame is needed past this drain.
    preparedText_.reset();
    prepared_.reset();
    // The next drain reuses the storage.
    frames.clear();
    std::lock_guard<std::mutex> lock(pendingMutex_);
    if (pending_.empty())
        pending_.swap(frames);
}

std::size_t EndpointImpl::connectionCount() const
{
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return tracked_.size();
}

Endpoint::Endpoint(ValidateHandler validate, OpenHandler open, CloseHandler close, MessageHandler message,
                   std::size_t maxSessionsPerPeer)
    : impl_(std::make_unique<EndpointImpl>(std::move(validate), std::move(open), std::move(close),
                                           std::move(message), maxSessionsPerPeer))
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

Endpoint::ListenResult Endpoint::listen(std::uint16_t port)
{
    bool inUse = false;
    if (impl_->listen(port, &inUse) != 0)
        return ListenResult::Listening;
    return inUse ? ListenResult::PortInUse : ListenResult::Failed;
}

std::uint16_t Endpoint::listenOnAnyPort()
{
    return impl_->listen(0);
}

void Endpoint::setMaxSessionsPerPeer(std::size_t count)
{
    impl_->setMaxSessionsPerPeer(count);
}

void Endpoint::setLog(LogHandler log)
{
    impl_->onIoThread([this, &log] { impl_->setLog(std::move(log)); });
}

void Endpoint::setDiagQuery(DiagQuery query)
{
    impl_->onIoThread([this, &query] { impl_->setDiagQuery(std::move(query)); });
}

void Endpoint::send(const ConnectionHandle& connection, const std::string& text, Delivery delivery)
{
    // Queued even on the I/O thread, so that what one connection is sent
    // leaves in the order of the calls, whichever thread made them.
    impl_->post(&connection, 1, text, delivery);
}

void Endpoint::sendToEach(const std::vector<ConnectionHandle>& connections, const std::string& text,
                          Delivery delivery)
{
    impl_->post(connections.data(), connections.size(), text, delivery);
}

bool Endpoint::broadcast(const std::string& text)
{
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex_);
    impl_->post(impl_->tracked_.data(), impl_->tracked_.size(), text, Delivery::Essential);
    return true;
}

void Endpoint::broadcastIf(const std::string& text, const std::function<bool(const ConnectionHandle&)>& predicate)
{
    std::lock_guard<std::recursive_mutex> lock(impl_->mutex_);
    for (const ConnectionHandle& connection : impl_->tracked_) {
        if (predicate(connection))
            impl_->post(&connection, 1, text, Delivery::Essential);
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

std::size_t Endpoint::heldBytes() const
{
    return impl_->heldBytes_->load(std::memory_order_relaxed);
}

} // namespace zizidu_server
