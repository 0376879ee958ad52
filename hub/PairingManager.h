#pragma once

#include "hub/ble/IContext.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zizidu {

// Decides what the dongle scans for and connects to: pairing with any nearby
// armbands or with given addresses, and reconnecting to the paired ones.
//
// Caller operations (pair, stop, cancel) throw zizidu_common errors for bad
// arguments and states, and pass transport failures on; their state changes
// only once the transport has taken the request. Without a dongle a pairing
// request is recorded and starts when the dongle arrives.
//
// Transport-event operations never throw: a failed transport call is logged
// and the step is retried after the retry delay, from tick(). Connect and
// scan procedures that the transport reports as failed are retried the same
// way, and an address that fails to connect while it is being paired is
// tried again up to a limit.
//
// Every operation holds the manager's mutex. Sessions call onPaired,
// onReconnectRequest and forget with their own mutex held (session first,
// then this one).
class PairingManager {
public:
    using Clock = std::chrono::steady_clock;
    using Log = std::function<void(const std::string&)>;

    enum class GapState : std::uint32_t { NoDongle = 0, Idle = 1, Connecting = 2, Scanning = 3 };
    enum class Mode : std::uint32_t { None = 0, ByAddress = 1, Any = 2 };

    struct Options {
        std::chrono::milliseconds retryDelay{1000};
        // Connection attempts per address while pairing by address.
        unsigned maxConnectAttempts = 5;
    };

    PairingManager(ble::IContext& context, Log log, Options options);
    PairingManager(ble::IContext& context, Log log);

    void pairAny(std::uint32_t count);
    // An empty list does nothing.
    void pairByAddresses(const std::vector<std::uint64_t>& addresses);
    void stopPairing();
    void cancelPairing(std::uint64_t address);

    void onScanResult(std::uint64_t address, const std::uint8_t* serviceUuid, std::int8_t rssi);
    void onConnected(std::uint64_t address);
    void onConnectFailed(std::uint64_t address);
    // A session completed its first connection in this hub.
    void onPaired(std::uint64_t address);
    void onReconnectRequest(std::uint64_t address);
    // An armband that was not rejected lost its link.
    void onCandidateLost(std::uint64_t address);
    void onRejectedDisconnect(std::uint64_t address);
    void onHostConnected();
    void onHostDisconnected();
    void onDiscoveryFailed();
    void onConnectProcedureFailed();
    // The armband was unpaired: never connect to it again on its own.
    void forget(std::uint64_t address);
    // Runs a retry that has come due.
    void tick(Clock::time_point now);

    Mode mode() const;
    GapState gapState() const;
    std::vector<std::uint64_t> connectList() const;
    std::vector<std::uint64_t> reconnectList() const;
    std::vector<std::uint64_t> excludedList() const;
    bool retryPending() const;
    // When tick() has a retry to run; empty when none is pending.
    std::optional<Clock::time_point> retryDueAt() const;

private:
    using Lock = std::lock_guard<std::mutex>;

    static void checkAddress(std::uint64_t address);

    // Mutex held. These throw transport failures.
    void connectTo(const std::vector<std::uint64_t>& addresses);
    void goIdle();
    void scan();
    void endPairing();
    void resume();
    // Mutex held. Runs a step for a transport event; a failure is logged and
    // the step retried later.
    template <typename Step>
    void attempt(Step&& step);
    void scheduleRetry();

    ble::IContext& context_;
    Log log_;
    const Options options_;

    GapState state_ = GapState::NoDongle;
    Mode mode_ = Mode::None;
    std::uint32_t pairAnyCount_ = 0;
    std::vector<std::uint64_t> connectList_;
    std::vector<std::uint64_t> reconnectList_;
    std::vector<std::uint64_t> excludedList_;
    std::map<std::uint64_t, unsigned> connectAttempts_;
    std::optional<Clock::time_point> retryAt_;
    mutable std::mutex mutex_;
};

} // namespace zizidu
