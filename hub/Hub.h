#pragma once

#include "common/ConcurrentQueue.h"
#include "common/RepeatingRunner.h"
#include "hub/ArmbandSession.h"
#include "hub/Event.h"
#include "hub/HostChoice.h"
#include "hub/ISessionOwner.h"
#include "hub/PairingManager.h"
#include "hub/ble/IContext.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zizidu {

// The in-process armband hub: owns the transport context, a worker thread
// that pumps transport events, one session per armband ever connected, the
// pairing bookkeeping and the queue of hub event records that callers drain
// with run() on their own thread, or that the worker hands to a delivery
// handler itself.
//
// Threads: the worker thread alone handles transport events, touches the
// session map and the connection table, and calls the delivery handler;
// run(), pairing and armband commands come from any thread. The worker sleeps on the transport's queue until an
// event comes, a pairing retry or a connect timeout falls due, or it is
// stopped: an idle hub does not wake. Lock order: a session's mutex, then the queue's, the
// log's or the pairing mutex.
//
// Teardown: the worker is stopped and joined first, then the sessions drop
// their connections, and the transport context goes last.
class Hub : private ISessionOwner {
public:
    // Receives each diagnostic line, "zizidu: " included, without newline.
    using LogSink = std::function<void(const std::string& line)>;
    // Returns whether to go on.
    using Handler = std::function<bool(const Event& record)>;

    struct Options {
        HostChoice host;
        // The transport; null makes a ble::Context over the transport library.
        std::unique_ptr<ble::IContext> context;
        // Null writes to the standard error stream.
        LogSink logSink;
        // How long a new connection may take for its connect-time reads.
        std::chrono::milliseconds connectTimeout{5000};
        PairingManager::Options pairing;
    };

    static constexpr std::uint32_t kLockingPolicyNone = 0;
    static constexpr std::uint32_t kLockingPolicyStandard = 1;

    // Starts the chosen host and the worker. Throws std::runtime_error when
    // the transport cannot be set up.
    Hub(std::string applicationId, Options options);
    // On the dongle found by its USB identity.
    explicit Hub(std::string applicationId);
    ~Hub() override;

    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    const std::string& applicationId() const { return applicationId_; }

    // Hands queued records to `handler` on the calling thread until it
    // returns false, until wakeRun() is called or, with a non-zero duration,
    // until the queue is found empty at or after that many milliseconds (0: no
    // deadline).
    void run(std::uint32_t durationMs, const Handler& handler);
    // Makes the run() in progress, or else the next one, return without
    // waiting out its duration; records stay queued. Any thread. A caller's
    // own pump runs without a deadline and stops through this.
    void wakeRun() { queue_.wake(); }

    // Hands every record to `handler` on the worker thread as soon as it is
    // made (after the transport event that made it is handled, outside every
    // session's lock), one at a time and in order, instead of queueing it for
    // run(), which is not called meanwhile: the records cross no further
    // thread. A record made on another thread (an unpair's) is handed on by
    // the worker, which that wakes. Null queues again. Returns once no call of
    // the handler it replaces is under way; not to be called from inside it.
    // What the handler throws is logged, and the next record goes on.
    void setDeliveryHandler(Handler handler);

    void pairAny(std::uint32_t count);
    void pairByAddress(std::uint64_t address);
    void pairByAddresses(const std::vector<std::uint64_t>& addresses);
    void stopPairing();
    void cancelPairing(std::uint64_t address);
    // Throws zizidu_common::RuntimeError "Cannot unpair while pairing" while
    // a pairing runs.
    void unpair(ArmbandSession& session);

    void setLockingPolicy(std::uint32_t policy) { lockingPolicy_.exchange(policy); }
    std::uint32_t lockingPolicy() const override { return lockingPolicy_.load(); }

    const PairingManager& pairing() const { return pairing_; }

    // The data streams delivered (zizidu_stream_* bits); the transport drops
    // the others' notifications as they arrive. Any thread.
    void setDeliveredStreams(std::uint32_t streams);

private:
    // ISessionOwner
    ble::IContext& transport() override { return *context_; }
    void pushEvent(const Event& event) override;
    void log(const std::string& text) override;
    void onPaired(std::uint64_t address) override { pairing_.onPaired(address); }
    void requestReconnect(std::uint64_t address) override;
    void forgetAddress(std::uint64_t address) override;

    using Clock = std::chrono::steady_clock;

    void pump();
    // Hands the queued records to the delivery handler, if one is set.
    // Worker thread only.
    void deliverQueued();
    // The earliest moment a pairing retry or a connect timeout needs the
    // worker; empty when nothing is timed. Worker thread only.
    std::optional<Clock::time_point> nextDue() const;
    // Runs the retries and connect-timeout checks that have come due.
    void runDue(Clock::time_point now);
    // Pairing calls from other threads may schedule a retry the sleeping
    // worker does not know of yet: it looks again.
    void wakeWorker() { context_->wake(); }
    void onTransportEvent(const libble_event_t& event);
    void dispatch(const libble_event_t& event);
    ArmbandSession& findOrCreateSession(std::uint64_t address);
    // Rate-limited, so a failure that repeats at the data rate cannot flood
    // the log. Worker thread only.
    void reportError(const std::string& message);

    const std::string applicationId_;
    const LogSink logSink_;
    const std::chrono::milliseconds connectTimeout_;
    std::mutex logMutex_;

    std::unique_ptr<ble::IContext> context_;
    PairingManager pairing_;
    RepeatingRunner runner_;
    ConcurrentQueue<Event> queue_;
    std::unordered_map<std::uint64_t, std::unique_ptr<ArmbandSession>> sessions_;
    std::array<ArmbandSession*, 256> connections_{};
    // When each connection made so far must have finished its connect-time
    // reads, earliest first (each is the connection's time plus the same
    // timeout). Worker thread only.
    std::deque<Clock::time_point> connectChecks_;
    std::atomic<std::uint32_t> lockingPolicy_{kLockingPolicyStandard};

    // Held while records are handed to the handler, so that replacing it
    // waits for a call under way.
    std::mutex deliveryMutex_;
    Handler delivery_;
    std::atomic<bool> delivering_{false};
    std::atomic<std::thread::id> workerId_{};

    std::chrono::steady_clock::time_point errorWindowStart_{};
    unsigned errorsInWindow_ = 0;
    unsigned errorsSuppressed_ = 0;
};

} // namespace zizidu
