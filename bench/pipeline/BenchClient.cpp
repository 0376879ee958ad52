/*
 * Receives a server's event stream over WebSocket and records what the benchmark needs: arrival
 * times, stream samples, armband states and, on request, the full texts. The handlers run on the
 * thread that drives the io_context; each message is stamped, picked apart by text search and
 * stored under one mutex. The public methods take the same mutex from other threads and return
 * counts or copies, so callers never hold references into the live data. Closing has two steps:
 * startClose() queues the request, and waitClosed() waits for the connection to end.
 */
#include "bench/pipeline/BenchClient.h"

#include "bench/pipeline/ProcessCpu.h"

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>

namespace vavbench {

namespace {

using WsClient = websocketpp::client<websocketpp::config::asio_client>;

// The events are compact JSON with sorted keys and no spaces; the stream
// events are taken apart by hand, which costs the client far less than a
// full parse and so disturbs the figures less.
const char* after(const std::string& text, const char* key)
{
    // The result points into the buffer of text and is valid only as long as that string is
    // unchanged. The first occurrence of the key counts; a missing key gives null.
    const std::size_t at = text.find(key);
    return at == std::string::npos ? nullptr : text.c_str() + at + std::strlen(key);
}

// Takes everything up to the next quote and doesn't interpret escapes. A missing key or closing
// quote gives an empty string, which callers can't tell from an empty value.
std::string stringAfter(const std::string& text, const char* key)
{
    const char* start = after(text, key);
    if (!start)
        return {};
    const char* end = std::strchr(start, '"');
    return end ? std::string(start, end) : std::string();
}

// Leaves out as it was if the key is missing, so a default set by the caller survives. If the key
// is there but no number follows, out becomes 0 and the result is false.
bool numberAfter(const std::string& text, const char* key, double& out)
{
    const char* start = after(text, key);
    if (!start)
        return false;
    char* end = nullptr;
    out = std::strtod(start, &end);
    return end != start;
}

} // namespace

class BenchClientImpl {
public:
    BenchClientImpl(boost::asio::io_context& io, const std::string& uri, const ClientOptions& options);
    void onMessage(websocketpp::connection_hdl hdl, const WsClient::message_ptr& message);

    // Constant after construction, so it is read without the lock.
    const ClientOptions options_;
    boost::asio::io_context& io_;
    WsClient client_;
    websocketpp::connection_hdl connection_;

    // Guards all the fields below it. It is mutable in order that const readers can lock it.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    // Set when the connection ended without having been open; an ordinary close leaves it false.
    bool failed_ = false;
    bool closed_ = false;
    // Sets of armband numbers, so repeated events for one armband count once. Nothing is removed
    // from them.
    std::set<std::uint32_t> connected_;
    std::set<std::uint32_t> emgSeen_;
    std::size_t acknowledgements_ = 0;
    std::map<std::uint32_t, std::string> macs_;
    // One entry for each message of whatever type, while receipts_ holds just the EMG and
    // orientation events that could be read.
    std::vector<std::int64_t> arrivals_;
    std::vector<Receipt> receipts_;
    std::vector<TimedMessage> messages_;
};

// Installs all handlers before connecting, so no event can be missed. Throws std::runtime_error if
// the address can't be parsed; a refused connection shows up later through hasFailed().
BenchClientImpl::BenchClientImpl(boost::asio::io_context& io, const std::string& uri, const ClientOptions& options)
    : options_(options)
    , io_(io)
{
    client_.clear_access_channels(websocketpp::log::alevel::all);
    client_.clear_error_channels(websocketpp::log::elevel::all);
    client_.init_asio(&io_);
    client_.set_socket_init_handler([](websocketpp::connection_hdl, boost::asio::ip::tcp::socket& socket) {
        boost::system::error_code ignored;
        socket.set_option(boost::asio::ip::tcp::no_delay(true), ignored);
    });
    client_.set_open_handler([this](websocketpp::connection_hdl) {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        changed_.notify_all();
    });
    const auto ended = [this](websocketpp::connection_hdl) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Must be read before open_ is cleared. A failed handshake finds open_ false and sets
        // failed_; a close after a good handshake finds it true and doesn't. Both set closed_, so
        // waitClosed() returns in either case.
        failed_ = !open_;
        open_ = false;
        closed_ = true;
        changed_.notify_all();
    };
    client_.set_fail_handler(ended);
    client_.set_close_handler(ended);
    client_.set_message_handler(
        [this](websocketpp::connection_hdl hdl, WsClient::message_ptr message) { onMessage(hdl, message); });

    websocketpp::lib::error_code ec;
    WsClient::connection_ptr connection = client_.get_connection(uri, ec);
    if (ec)
        throw std::runtime_error("bad WebSocket address " + uri + ": " + ec.message());
    connection_ = connection->get_handle();
    // connect() only starts the work; the group's thread does the rest.
    client_.connect(connection);
}

void BenchClientImpl::onMessage(websocketpp::connection_hdl hdl, const WsClient::message_ptr& message)
{
    // Taken before the parsing and the wait for the mutex, so neither adds to the measured arrival
    // time.
    const std::int64_t now = monotonicNs();
    if (options_.quickAck) {
        // The kernel leaves quick-ack mode on its own: set it again after every read.
        websocketpp::lib::error_code ec;
        const WsClient::connection_ptr connection = client_.get_con_from_hdl(hdl, ec);
        const int on = 1;
        if (!ec)
            ::setsockopt(connection->get_raw_socket().native_handle(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    }
    const std::string& text = message->get_payload();
    std::lock_guard<std::mutex> lock(mutex_);
    arrivals_.push_back(now);
    if (options_.keepMessages)
        messages_.push_back(TimedMessage{now, text});
    const std::string type = stringAfter(text, "\"type\":\"");
    // Stays at -1 if the event names no armband; the branches below then skip it.
    double vav = -1;
    numberAfter(text, "\"vav\":", vav);
    // The timestamp is a number inside a JSON string, hence the quote in the key. An event without
    // one gets 0.
    const char* stamp = after(text, "\"timestamp\":\"");
    const std::int64_t eventUs = stamp ? std::strtoll(stamp, nullptr, 10) : 0;
    if (type == "emg") {
        double sample0 = 0;
        // Reads the first value of the array. The bracket in the key keeps it from matching the
        // type field, which also contains "emg".
        if (vav >= 0 && numberAfter(text, "\"emg\":[", sample0)) {
            // Keeps the low 8 bits, so a signed sample becomes its byte value: -3 is stored as
            // 253.
            receipts_.push_back(Receipt{now, std::uint32_t(vav), Receipt::Emg,
                                        std::uint16_t(std::lround(sample0) & 0xff), eventUs});
            emgSeen_.insert(std::uint32_t(vav));
        }
    } else if (type == "orientation") {
        // Gyroscope z carries the notification count, in 1/16 degree per second.
        const char* start = after(text, "\"gyroscope\":[");
        if (vav >= 0 && start) {
            char* end = nullptr;
            double value = 0;
            // Steps over x and y so that value ends up as z. Without a comma after a number, start
            // becomes null and the loop ends.
            for (int i = 0; i < 3 && start; ++i) {
                value = std::strtod(start, &end);
                start = end && *end == ',' ? end + 1 : nullptr;
            }
            // Undoes the scale and keeps 16 bits: 2.5 gives 40, and -0.0625 gives -1, stored as
            // 65535.
            receipts_.push_back(Receipt{now, std::uint32_t(vav), Receipt::Imu,
                                        std::uint16_t(std::lround(value * 16) & 0xffff), eventUs});
        }
    } else if (type == "paired") {
        if (vav >= 0)
            macs_[std::uint32_t(vav)] = stringAfter(text, "\"mac_address\":\"");
    } else if (type == "connected") {
        // insert() reports true just for a new number, so the EMG stream is requested once per
        // armband even if the connected event repeats.
        if (vav >= 0 && connected_.insert(std::uint32_t(vav)).second && options_.requestEmg) {
            const std::string command = "[\"command\",{\"command\":\"set_stream_emg\",\"type\":\"enabled\",\"vav\":"
                                        + std::to_string(std::uint32_t(vav)) + "}]";
            websocketpp::lib::error_code ignored;
            client_.send(hdl, command, websocketpp::frame::opcode::text, ignored);
        }
    } else if (text.find("\"acknowledgement\"") != std::string::npos
               && text.find("\"result\":\"success\"") != std::string::npos) {
        ++acknowledgements_;
    }
    changed_.notify_all();
}

BenchClient::BenchClient(boost::asio::io_context& io, const std::string& uri, const ClientOptions& options)
    : impl_(std::make_unique<BenchClientImpl>(io, uri, options))
{
}

// Defined here because destroying the implementation needs its complete type, which is known only
// in this file.
BenchClient::~BenchClient() = default;

// Returns at once; the close runs on the io_context's thread, where the handlers run too. The
// posted work holds a plain pointer to the implementation, so this object must stay alive until it
// has run. An error, such as an already closed connection, is ignored.
void BenchClient::startClose()
{
    BenchClientImpl* impl = impl_.get();
    boost::asio::post(impl->io_, [impl] {
        websocketpp::lib::error_code ignored;
        impl->client_.close(impl->connection_, websocketpp::close::status::going_away, "", ignored);
    });
}

// Returns true once the connection has ended, also when it never opened, and false on timeout.
// Don't call it on the thread that runs the io_context: it would block the very handler it waits
// for.
bool BenchClient::waitClosed(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(impl_->mutex_);
    return impl_->changed_.wait_for(lock, timeout, [this] { return impl_->closed_; });
}

bool BenchClient::isOpen() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    return impl_->open_;
}

bool BenchClient::hasFailed() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    return impl_->failed_;
}

// Counts the distinct armbands that have reported a connection so far; it doesn't go down if one
// leaves.
std::size_t BenchClient::connectedArmbands() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    return impl_->connected_.size();
}

std::size_t BenchClient::successfulAcknowledgements() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    return impl_->acknowledgements_;
}

// An armband counts from its first readable EMG event, which shows that the stream really flows
// and was not just requested.
std::size_t BenchClient::armbandsStreamingEmg() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    return impl_->emgSeen_.size();
}

std::uint64_t BenchClient::messageCount() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    return impl_->arrivals_.size();
}

// Returns 0 if nothing has arrived yet.
std::int64_t BenchClient::lastArrivalNs() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    return impl_->arrivals_.empty() ? 0 : impl_->arrivals_.back();
}

// Copies the whole list under the lock, so a long recording holds up onMessage() meanwhile.
std::vector<std::int64_t> BenchClient::arrivals() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    return impl_->arrivals_;
}

// A later pairing event for the same number replaces the address. An event without an address
// leaves an empty string.
std::map<std::uint32_t, std::string> BenchClient::macByVav() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    return impl_->macs_;
}

// The range includes fromNs and excludes toNs, so adjoining windows don't overlap: a receipt at
// 100 falls in 100 to 200 and not in 0 to 100.
std::vector<Receipt> BenchClient::receiptsBetween(std::int64_t fromNs, std::int64_t toNs) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    std::vector<Receipt> result;
    for (const Receipt& receipt : impl_->receipts_) {
        if (receipt.ns >= fromNs && receipt.ns < toNs)
            result.push_back(receipt);
    }
    return result;
}

// Counts messages of all types, so the result can be larger than the number of receipts in the
// same range.
std::uint64_t BenchClient::messagesBetween(std::int64_t fromNs, std::int64_t toNs) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    return std::uint64_t(std::count_if(impl_->arrivals_.begin(), impl_->arrivals_.end(),
                                       [&](std::int64_t ns) { return ns >= fromNs && ns < toNs; }));
}

// Gives an empty list unless the client was created with keepMessages. The times are absolute;
// writeBroadcastScript() makes them relative to the first message.
std::vector<TimedMessage> BenchClient::messagesReceivedBetween(std::int64_t fromNs, std::int64_t toNs) const
{
    std::lock_guard<std::mutex> lock(impl_->mutex_);
    std::vector<TimedMessage> result;
    for (const TimedMessage& message : impl_->messages_) {
        if (message.ns >= fromNs && message.ns < toNs)
            result.push_back(message);
    }
    return result;
}

} // namespace vavbench
