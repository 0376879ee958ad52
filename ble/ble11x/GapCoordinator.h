#pragma once

#include "ble/ble11x/IProcedureFactory.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace libble {
namespace ble11x {

// The single owner of the dongle's one GAP procedure slot (scan, direct
// connect, selective connect). A request that meets a running procedure asks it
// to stop and is kept as the one pending action, run when that procedure has
// ended; a newer request replaces an older pending one.
//
// Requests come from the owner's thread; procedure reports come from the I/O
// thread (procedures never report from inside start() or stop()). Lock order:
// owner, coordinator, procedure. Callbacks to the owner are made with the
// coordinator's lock released.
class GapCoordinator {
public:
    enum class ErrorType {
        ConnectFailed = 1,
        DiscoveryFailed = 2,
    };
    using ScanResultHandler = std::function<void(std::uint64_t address, const ServiceUuid& uuid, std::int8_t rssi)>;
    using ErrorHandler = std::function<void(ErrorType, const std::string&)>;

    GapCoordinator(IProcedureFactory& factory, std::uint16_t minConnectionInterval,
        std::uint16_t maxConnectionInterval, std::uint16_t supervisionTimeout, std::uint16_t slaveLatency,
        ScanResultHandler scanResultHandler, ErrorHandler errorHandler);
    // Destroys a running procedure without stopping it. Procedure reports may
    // still be queued on the I/O context: destroy the coordinator only once
    // that context runs nothing more (stopped, or on its own thread).
    ~GapCoordinator();

    GapCoordinator(const GapCoordinator&) = delete;
    GapCoordinator& operator=(const GapCoordinator&) = delete;

    // Parameter range errors of the connect procedures propagate to the caller.
    void connectDirect(const std::vector<std::uint64_t>& addresses);
    // More than a whitelist's worth of addresses is connected directly.
    void connectSelective(const std::vector<std::uint64_t>& addresses);
    // An empty filter reports every advertisement that lists a 128-bit UUID.
    void discover(const std::vector<ServiceUuid>& filter);
    void idle();

private:
    using Lock = std::unique_lock<std::mutex>;
    using Action = std::function<void()>;
    using Generation = std::uint64_t;

    // Starts `action` now, or stops the running procedure and keeps `action`
    // as the pending one.
    void request(Action action);
    void startConnectDirect(std::vector<bd_addr> targets);
    void startConnectSelective(std::vector<bd_addr> targets);
    void startDiscovery(const std::vector<ServiceUuid>& filter);
    void stopRunningProcedure();
    // Destroys the ended procedure and runs the pending action. Returns false
    // when there was none; `startError` receives the text of a pending start
    // that threw.
    bool procedureEnded(std::string& startError);
    void configure(IConnectProcedure& procedure) const;

    // Procedure reports; `generation` tells whether the report comes from the
    // procedure now in the slot.
    void onConnectComplete(Generation generation);
    void onConnectSelectiveError(Generation generation, IConnectSelectiveProcedure::ErrorType type,
        const std::string& message);
    void onDiscoveryComplete(Generation generation);
    void onDiscoveryError(Generation generation, const std::string& message);
    void onScanResult(const bd_addr& address, const ServiceUuid& uuid, std::int8_t rssi);
    void reportError(Lock& lock, ErrorType type, const std::string& message);

    IProcedureFactory& factory_;
    const std::uint16_t minConnectionInterval_;
    const std::uint16_t maxConnectionInterval_;
    const std::uint16_t supervisionTimeout_;
    const std::uint16_t slaveLatency_;
    const ScanResultHandler scanResultHandler_;
    const ErrorHandler errorHandler_;

    std::mutex mutex_;
    std::vector<bd_addr> targets_;
    std::unique_ptr<IConnectProcedure> connectProcedure_;
    std::unique_ptr<IDiscoveryProcedure> discoveryProcedure_;
    Action pendingAction_;
    // The running procedure was asked to stop.
    bool stopping_ = false;
    Generation generation_ = 0;
};

} // namespace ble11x
} // namespace libble
