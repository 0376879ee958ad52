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
// with run() on their own thread, or that the hub hands to a delivery
// handler itself.
//
// Threads: the hub's work (handling transport events, the session map, the
// connection table, the timed checks, calling the delivery handler) is done
// by one thread at a time, whichever holds it: the transport's reader thread
// for the events it reads (they then cross no thread), the worker for the
// rest. run(), pairing and armband commands come from any thread. The worker
// sleeps on the transport's queue until an event comes that the reader does
// not handle itself, a pairing retry or a connect timeout falls due, or it is
// stopped: an idle hub does not wake, nor does a streaming one. Lock order:
// the work, then a session's mutex, then the queue's, the log's, the pairing
// mutex or the transport's.
//
// Teardown: the worker is stopped and joined first, then the reader thread
// stops doing the work, then the sessions drop their connections, and the
// transport context goes last.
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

    // Hands every record to `handler` on the thread doing the hub's work as
    // soon as it is made (after the transport event that made it is handled,
    // outside every session's lock), one at a time and in order, instead of
    // queueing it for run(), which is not called meanwhile: the records cross
    // no further thread. That is the transport's reader thread for the
    // armbands' events; the worker's only for what the reader cannot take
    // (no dongle open, the reader busy). A record made on another thread (an
    // unpair's) is handed on by the reader, asked to, or the worker. Calls
    // never overlap. Null queues again. Returns once no call of the handler
    // it replaces is under way; not to be called from inside it. What the
    // handler throws is logged, and the next record goes on.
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

    // The hub's work, held by one thread at a time (see the class).
    class Work {
    public:
        explicit Work(Hub& hub);
        Work(Hub& hub, std::try_to_lock_t);
        ~Work();
        Work(const Work&) = delete;
        Work& operator=(const Work&) = delete;
        bool owns() const { return lock_.owns_lock(); }

    private:
        Hub& hub_;
        std::unique_lock<std::mutex> lock_;
    };

    void pump();
    // The reader thread's part, called by the transport there after it
    // queued events or when asked to; when the worker holds the work, it
    // has the worker look again before it sleeps instead.
    void workInline();
    // Whether the calling thread holds the work.
    bool isWorking() const;
    // Has the work done soon for something that happened outside it: by the
    // reader thread if there is one, else the worker.
    void requestWork();
    // Hands the queued records to the delivery handler, if one is set.
    // Work held.
    void deliverQueued();
    // The earliest moment a pairing retry or a connect timeout needs the
    // worker; empty when nothing is timed. Work held.
    std::optional<Clock::time_point> nextDue() const;
    // Runs the retries and connect-timeout checks that have come due;
    // returns whether any had. Work held.
    bool runDue(Clock::time_point now);
    // Pairing calls from other threads may schedule a retry the sleeping
    // worker does not know of yet: it looks again.
    void wakeWorker() { context_->wake(); }
    void onTransportEvent(const libble_event_t& event);
    void dispatch(const libble_event_t& event);
    ArmbandSession& findOrCreateSession(std::uint64_t address);
    // Rate-limited, so a failure that repeats at the data rate cannot flood
    // the log. Work held.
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
    // timeout). Work held.
    std::deque<Clock::time_point> connectChecks_;
    std::atomic<std::uint32_t> lockingPolicy_{kLockingPolicyStandard};

    // Held while records are handed to the handler, so that replacing it
    // waits for a call under way.
    std::mutex deliveryMutex_;
    Handler delivery_;
    std::atomic<bool> delivering_{false};

    std::mutex workMutex_;
    // The thread holding the work, if any.
    std::atomic<std::thread::id> workerId_{};
    // The worker is to hand on the queued records and look at the timed
    // checks before it sleeps: asked by a thread that could not have the
    // reader do it, or by the reader, which found the work taken.
    std::atomic<bool> workerDelivers_{false};
    // Until when the worker sleeps (none: no deadline), as it last planned
    // or was woken to plan again. Work held.
    std::optional<Clock::time_point> plannedWake_;

    std::chrono::steady_clock::time_point errorWindowStart_{};
    unsigned errorsInWindow_ = 0;
    unsigned errorsSuppressed_ = 0;
};

} // namespace zizidu
