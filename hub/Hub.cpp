#include "hub/Hub.h"

#include "common/EventClock.h"
#include "common/WakeBatch.h"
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
    // The transport's reader thread does the worker's part for the events it
    // reads, whenever the worker is not at it; from the dongle's first event on.
    context_->setInlineHandler([this] { workInline(); });
    try {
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
    } catch (...) {
        // The members go without the destructor: the reader must no longer
        // use them.
        context_->setInlineHandler(nullptr);
        throw;
    }
}

Hub::Hub(std::string applicationId)
    : Hub(std::move(applicationId), Options())
{
}

Hub::~Hub()
{
    runner_.stop();
    // Waits for a pass of the reader thread's under way.
    context_->setInlineHandler(nullptr);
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
        requestWork();
}

void Hub::pushEvent(const Event& event)
{
    queue_.push(event);
    // A record made outside the hub's work (a command's) is handed on by
    // whoever does that next; one made inside it before the work lets go.
    if (delivering_.load(std::memory_order_acquire))
        requestWork();
}

Hub::Work::Work(Hub& hub)
    : hub_(hub)
    , lock_(hub.workMutex_)
{
    hub_.workerId_.store(std::this_thread::get_id());
}

Hub::Work::Work(Hub& hub, std::try_to_lock_t)
    : hub_(hub)
    , lock_(hub.workMutex_, std::try_to_lock)
{
    if (lock_.owns_lock())
        hub_.workerId_.store(std::this_thread::get_id());
}

Hub::Work::~Work()
{
    if (lock_.owns_lock())
        hub_.workerId_.store(std::thread::id());
}

bool Hub::isWorking() const
{
    return workerId_.load() == std::this_thread::get_id();
}

void Hub::requestWork()
{
    // The work under way on this thread looks at what is due and hands on
    // the records before it lets go.
    if (isWorking())
        return;
    // The reader thread when there is one (the records then reach the
    // listeners on the thread that delivers the armbands' events), else the
    // worker.
    if (!context_->callInline()) {
        workerDelivers_.store(true);
        wakeWorker();
    }
}

void Hub::workInline()
{
    Work work(*this, std::try_to_lock);
    if (!work.owns()) {
        // The worker is at it. It takes the events queued here (the queue
        // hands them to its run), but it may already have looked for records
        // and timed checks for the last time before it sleeps, and this pass
        // may be for such (a record made on another thread, a new retry): it
        // must look again first.
        workerDelivers_.store(true);
        wakeWorker();
        return;
    }
    // The events of this read reach their listeners one by one; a thread the
    // listeners hand them on to is woken once, when all have.
    WakeBatch batch;
    try {
        // Takes nothing while the worker's run hands out a batch (it takes
        // these events after it); the records and the timed checks are this
        // thread's all the same, as the worker may be past its last look.
        context_->drain([this](const libble_event_t& event) {
            onTransportEvent(event);
            deliverQueued();
            return true;
        });
    } catch (const std::exception& e) {
        reportError(e.what());
    } catch (...) {
        reportError("Unknown internal error");
    }
    runDue(Clock::now());
    deliverQueued();
    // Something timed that the worker, asleep, does not know of yet.
    const std::optional<Clock::time_point> later = nextDue();
    if (later && (!plannedWake_ || *later < *plannedWake_)) {
        plannedWake_ = later;
        wakeWorker();
    }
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
    requestWork();
}

void Hub::pairByAddress(std::uint64_t address)
{
    pairing_.pairByAddresses({address});
    requestWork();
}

void Hub::pairByAddresses(const std::vector<std::uint64_t>& addresses)
{
    pairing_.pairByAddresses(addresses);
    requestWork();
}

void Hub::stopPairing()
{
    pairing_.stopPairing();
    requestWork();
}

void Hub::cancelPairing(std::uint64_t address)
{
    pairing_.cancelPairing(address);
    requestWork();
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
//     into a transport event and queues it on the context without waking
//     anyone. Once that step has released the transport's locks, the same
//     thread does the worker's part for what it queued (workInline()):
//     unless the worker is at it, it takes the hub's work, hands the events
//     to their sessions and the records to the delivery handler. So the
//     event crosses no thread here. The work is one thread's at a time
//     (workMutex_): the reader only tries for it and never waits, since the
//     worker may be waiting on the transport, and the transport never
//     closes a connection (joining its reader) while holding a lock a
//     request needs. Whoever holds the work owns the session map, the
//     connection table and the timed checks, and alone calls the handler,
//     so events are handled in the order they were queued (one batch of the
//     queue is handed out at a time) and no listener runs on two threads at
//     once. The worker does the part for events queued on other threads
//     (the dongle's loss, the mock host's requests), for the timed checks,
//     and whenever the reader finds it busy.
//  2. With a delivery handler (the application and the SDK host set one)
//     the record is handed on as soon as the session is done with the
//     event, so it crosses no further thread: the listeners run on the
//     thread that has the work, outside every session's lock (they may call
//     back into the hub), and what they do must be quick (the application's
//     listener posts to its GUI thread; the SDK server's hands frames to its
//     endpoint). Records made outside the work (a command's) are handed on
//     by the reader when it is asked to (callInline()), else by the worker.
//     Without a handler, the record crosses to the thread that calls run().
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
    std::optional<Clock::time_point> due;
    {
        Work work(*this);
        // Records made on other threads, or before delivery began, when the
        // reader thread could not be asked to hand them on.
        if (workerDelivers_.exchange(false))
            deliverQueued();
        due = nextDue();
        plannedWake_ = due;
    }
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
                Work work(*this);
                onTransportEvent(event);
                deliverQueued();
                // An event that scheduled something earlier than this run's
                // deadline ends the run; the events after it stay queued.
                const std::optional<Clock::time_point> now = nextDue();
                return !now || (due && *now >= *due);
            });
        } catch (const std::exception& e) {
            Work work(*this);
            reportError(e.what());
            failed = true;
        } catch (...) {
            Work work(*this);
            reportError("Unknown internal error");
            failed = true;
        }
    }
    {
        Work work(*this);
        // The records of other threads are left to the thread asked to hand
        // them on.
        // Both: the flag is cleared whether or not a check came due.
        const bool checksRan = runDue(Clock::now());
        const bool asked = workerDelivers_.exchange(false);
        if (checksRan || asked)
            deliverQueued();
    }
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

bool Hub::runDue(Clock::time_point now)
{
    const std::optional<Clock::time_point> due = nextDue();
    if (!due || *due > now)
        return false;
    pairing_.tick(now);
    if (connectChecks_.empty() || connectChecks_.front() > now)
        return true;
    while (!connectChecks_.empty() && connectChecks_.front() <= now)
        connectChecks_.pop_front();
    for (auto& entry : sessions_) {
        try {
            entry.second->checkConnectTimeout(now);
        } catch (const std::exception& e) {
            reportError(e.what());
        }
    }
    return true;
}

void Hub::requestReconnect(std::uint64_t address)
{
    pairing_.onReconnectRequest(address);
    requestWork();
}

void Hub::forgetAddress(std::uint64_t address)
{
    pairing_.forget(address);
    requestWork();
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
    case LIBBLE_EVENT_WRITE_COMPLETED: {
        ArmbandSession* session = connections_[connection];
        if (!session)
            break;
        const std::uint8_t* data = nullptr;
        const std::uint8_t size = libble_event_data_size(&event, &data);
        session->onWriteCompleted(size >= 2 ? std::uint16_t(data[0] | data[1] << 8) : LIBBLE_WRITE_TIMED_OUT);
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
