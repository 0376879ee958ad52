#include "hub/Hub.h"

#include "common/EventClock.h"
#include "hub/ble/Context.h"
#include "hub/common/RuntimeError.h"
#include "hub/gatt/Attributes.h"
#include "hub/zizidu.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>
#include <iostream>
#include <thread>
#include <utility>

namespace zizidu {

namespace {

constexpr std::uint32_t kFailedRunPauseMs = 10;
constexpr std::chrono::seconds kErrorWindow{1};
constexpr unsigned kErrorsPerWindow = 10;

} // namespace

Hub::Hub(std::string applicationId, Options options)
    : applicationId_(std::move(applicationId))
    , logSink_(std::move(options.logSink))
    , connectTimeout_(options.connectTimeout)
    , context_(options.context ? std::move(options.context) : std::make_unique<ble::Context>())
    , pairing_(*context_, [this](const std::string& text) { log(text); }, options.pairing)
    , runner_([this] { pump(); }, [this] { context_->wake(); })
{
    switch (options.host.kind) {
    case HostChoice::Kind::DongleSearch:
        context_->initHost();
        break;
    case HostChoice::Kind::DonglePort:
        context_->initHostOnPort(options.host.port);
        break;
    case HostChoice::Kind::MockHost:
        context_->initMockHost(true);
        break;
    }
    runner_.start();
}

Hub::Hub(std::string applicationId)
    : Hub(std::move(applicationId), Options())
{
}

Hub::~Hub()
{
    runner_.stop();
}

void Hub::run(std::uint32_t durationMs, const Handler& handler)
{
    queue_.run(durationMs, [&handler](const Event& record) { return handler(record); });
}

void Hub::setDeliveryHandler(Handler handler)
{
    const bool on = static_cast<bool>(handler);
    {
        std::lock_guard<std::mutex> lock(deliveryMutex_);
        delivery_ = std::move(handler);
        delivering_.store(on, std::memory_order_release);
    }
    // What was queued before goes on at once.
    if (on)
        wakeWorker();
}

void Hub::pushEvent(const Event& event)
{
    queue_.push(event);
    if (delivering_.load(std::memory_order_acquire) && std::this_thread::get_id() != workerId_.load())
        wakeWorker();
}

void Hub::deliverQueued()
{
    if (!delivering_.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> lock(deliveryMutex_);
    if (!delivery_)
        return;
    queue_.drain([this](const Event& record) {
        try {
            delivery_(record);
        } catch (const std::exception& e) {
            reportError(e.what());
        } catch (...) {
            reportError("Unknown internal error");
        }
        return true;
    });
}

void Hub::pairAny(std::uint32_t count)
{
    pairing_.pairAny(count);
    wakeWorker();
}

void Hub::pairByAddress(std::uint64_t address)
{
    pairing_.pairByAddresses({address});
    wakeWorker();
}

void Hub::pairByAddresses(const std::vector<std::uint64_t>& addresses)
{
    pairing_.pairByAddresses(addresses);
    wakeWorker();
}

void Hub::stopPairing()
{
    pairing_.stopPairing();
    wakeWorker();
}

void Hub::cancelPairing(std::uint64_t address)
{
    pairing_.cancelPairing(address);
    wakeWorker();
}

void Hub::setDeliveredStreams(std::uint32_t streams)
{
    const auto bit = [](std::uint16_t handle) { return std::uint64_t{1} << handle; };
    std::uint64_t dropped = 0;
    if (!(streams & zizidu_stream_imu))
        dropped |= bit(gatt::attribute::kImuData);
    if (!(streams & zizidu_stream_emg))
        dropped |= bit(gatt::attribute::kEmg0) | bit(gatt::attribute::kEmg1) | bit(gatt::attribute::kEmg2) | bit(gatt::attribute::kEmg3);
    if (!(streams & zizidu_stream_feature_vector))
        dropped |= bit(gatt::attribute::kFeatureVector);
    if (!(streams & zizidu_stream_motion))
        dropped |= bit(gatt::attribute::kMotionEvent);
    static_assert(gatt::attribute::kImuData < 64 && gatt::attribute::kEmg3 < 64 && gatt::attribute::kFeatureVector < 64 && gatt::attribute::kMotionEvent < 64,
                  "stream handles fit the transport's mask");
    context_->dropAttributeValues(dropped);
}

void Hub::unpair(ArmbandSession& session)
{
    if (pairing_.mode() != PairingManager::Mode::None)
        throw zizidu_common::RuntimeError("Cannot unpair while pairing");
    session.unpair();
}

void Hub::log(const std::string& text)
{
    const std::string line = "zizidu: " + text;
    std::lock_guard<std::mutex> lock(logMutex_);
    if (logSink_)
        logSink_(line);
    else
        std::cerr << line << std::endl;
}

// The path of an armband notification, and why each thread crossing on it
// stays:
//  1. The transport's I/O thread reads the packet from the dongle, decodes it
//     into a transport event and queues it on the context. Crossing to this
//     worker: the I/O thread also runs the watchdog and every write, and must
//     never wait, while handling an event takes a session's mutex, which
//     command callers on any thread hold while they queue writes; and the
//     worker alone owns the session map and the connection table.
//  2. This worker hands the event to its session, which queues a hub record.
//     With a delivery handler (the application and the SDK host set one)
//     the worker hands the record on itself once the session is done with
//     the event, so the record crosses no further thread: the listeners run
//     here, outside every session's lock (they may call back into the hub),
//     and what they do must be quick (the application's listener posts to
//     its GUI thread; the SDK server's hands frames to its endpoint).
//     Without one, the record crosses to the thread that calls run().
//  3. The SDK server's listener makes each event's text once,
//     only when some client takes it, and hands the frames to the endpoint.
//     Crossing to the endpoint's I/O thread: the WebSocket connections are
//     driven by that one thread alone. A burst costs one hand-off (only the
//     hand-off that finds no drain scheduled wakes it, and an event's
//     clients are handed over together), and each client gets everything
//     queued for it in one write per drain, straight to its socket while
//     nothing of its is still queued there.
// Each wake takes everything that is ready: a consumer drains its whole
// queue at once, and no crossing waits on a timer.
void Hub::pump()
{
    workerId_.store(std::this_thread::get_id());
    // Records made on other threads, or before delivery began.
    deliverQueued();
    const std::optional<Clock::time_point> due = nextDue();
    const Clock::time_point start = Clock::now();
    bool failed = false;
    if (!due || *due > start) {
        // Without anything timed the run has no deadline: it sleeps until an
        // event comes or the runner's stop wakes it.
        std::uint32_t budgetMs = 0;
        if (due) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - start).count();
            budgetMs = static_cast<std::uint32_t>(std::clamp<std::int64_t>(left, 1, UINT32_MAX));
        }
        try {
            context_->run(budgetMs, [this, due](const libble_event_t& event) {
                onTransportEvent(event);
                deliverQueued();
                // An event that scheduled something earlier than this run's
                // deadline ends the run; the events after it stay queued.
                const std::optional<Clock::time_point> now = nextDue();
                return !now || (due && *now >= *due);
            });
        } catch (const std::exception& e) {
            reportError(e.what());
            failed = true;
        } catch (...) {
            reportError("Unknown internal error");
            failed = true;
        }
    }
    runDue(Clock::now());
    deliverQueued();
    // A run that failed at once must not turn the worker into a busy loop.
    if (failed)
        std::this_thread::sleep_for(std::chrono::milliseconds(kFailedRunPauseMs));
}

std::optional<Hub::Clock::time_point> Hub::nextDue() const
{
    std::optional<Clock::time_point> due = pairing_.retryDueAt();
    if (!connectChecks_.empty() && (!due || connectChecks_.front() < *due))
        due = connectChecks_.front();
    return due;
}

void Hub::runDue(Clock::time_point now)
{
    pairing_.tick(now);
    if (connectChecks_.empty() || connectChecks_.front() > now)
        return;
    while (!connectChecks_.empty() && connectChecks_.front() <= now)
        connectChecks_.pop_front();
    for (auto& entry : sessions_) {
        try {
            entry.second->checkConnectTimeout(now);
        } catch (const std::exception& e) {
            reportError(e.what());
        }
    }
}

void Hub::requestReconnect(std::uint64_t address)
{
    pairing_.onReconnectRequest(address);
    wakeWorker();
}

void Hub::forgetAddress(std::uint64_t address)
{
    pairing_.forget(address);
    wakeWorker();
}

void Hub::onTransportEvent(const libble_event_t& event)
{
    // One event's failure (a write refused while handling it, say) must
    // neither end the worker nor hold back the events queued after it.
    try {
        dispatch(event);
    } catch (const std::exception& e) {
        reportError(e.what());
    } catch (...) {
        reportError("Unknown internal error");
    }
}

void Hub::dispatch(const libble_event_t& event)
{
    const std::uint64_t timestamp = libble_event_timestamp(&event);
    const std::uint8_t connection = libble_event_connection(&event);
    switch (libble_event_type(&event)) {
    case LIBBLE_EVENT_SCAN_RESULT:
        pairing_.onScanResult(libble_event_address(&event), libble_event_service_uuid(&event),
                              libble_event_rssi(&event));
        break;
    case LIBBLE_EVENT_CONNECTED: {
        const std::uint64_t address = libble_event_address(&event);
        pairing_.onConnected(address);
        ArmbandSession& session = findOrCreateSession(address);
        connections_[connection] = &session;
        session.onConnected(timestamp, connection);
        // Taken after the session noted its own connection time, so the
        // check cannot come before its timeout.
        connectChecks_.push_back(Clock::now() + connectTimeout_);
        break;
    }
    case LIBBLE_EVENT_DISCONNECTED: {
        ArmbandSession* session = connections_[connection];
        if (!session)
            break;
        connections_[connection] = nullptr;
        session->onDisconnected(timestamp);
        if (session->isRejected())
            pairing_.onRejectedDisconnect(session->address());
        else
            pairing_.onCandidateLost(session->address());
        break;
    }
    case LIBBLE_EVENT_ATTRIBUTE_VALUE: {
        ArmbandSession* session = connections_[connection];
        if (!session)
            break;
        const std::uint8_t* data = nullptr;
        const std::uint8_t size = libble_event_data_size(&event, &data);
        session->onAttributeData(timestamp, libble_event_handle(&event), data, size);
        break;
    }
    case LIBBLE_EVENT_CONNECT_FAILED: {
        const std::uint64_t address = libble_event_address(&event);
        pairing_.onConnectFailed(address);
        const auto found = sessions_.find(address);
        if (found != sessions_.end())
            found->second->onConnectFailed(timestamp);
        break;
    }
    case LIBBLE_EVENT_RSSI: {
        ArmbandSession* session = connections_[connection];
        if (session)
            session->onRssi(timestamp, libble_event_rssi(&event));
        break;
    }
    case LIBBLE_EVENT_HOST_CONNECTED:
        pairing_.onHostConnected();
        queue_.push(Event::dongleConnected(timestamp));
        break;
    case LIBBLE_EVENT_HOST_DISCONNECTED:
        pairing_.onHostDisconnected();
        for (auto& entry : sessions_)
            entry.second->onDisconnected(timestamp);
        queue_.push(Event::dongleDisconnected(timestamp));
        break;
    case LIBBLE_EVENT_DISCOVERY_FAILED:
        pairing_.onDiscoveryFailed();
        break;
    case LIBBLE_EVENT_CONNECT_PROCEDURE_FAILED:
        pairing_.onConnectProcedureFailed();
        break;
    default:
        break;
    }
}

ArmbandSession& Hub::findOrCreateSession(std::uint64_t address)
{
    auto& slot = sessions_[address];
    if (!slot)
        slot = std::make_unique<ArmbandSession>(static_cast<ISessionOwner&>(*this), address, connectTimeout_);
    return *slot;
}

void Hub::reportError(const std::string& message)
{
    const auto now = std::chrono::steady_clock::now();
    if (now - errorWindowStart_ >= kErrorWindow) {
        if (errorsSuppressed_ > 0)
            log("error: " + std::to_string(errorsSuppressed_) + " more errors not shown");
        errorWindowStart_ = now;
        errorsInWindow_ = 0;
        errorsSuppressed_ = 0;
    }
    if (errorsInWindow_ < kErrorsPerWindow) {
        ++errorsInWindow_;
        log("error: " + message);
    } else {
        ++errorsSuppressed_;
    }
}

} // namespace zizidu
