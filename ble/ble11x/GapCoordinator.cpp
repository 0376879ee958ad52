/*
 * Turns connect and discover requests into closures that run at once when the slot is free, or
 * wait in pendingAction_ while the running procedure is stopped. A start function builds a
 * procedure, ties its end and error reports to a generation number and stores it only after
 * start() has returned. Those reports come back under mutex_, where stale ones are dropped and
 * procedureEnded() empties the slot and runs the waiting closure. With nothing waiting the slot
 * stays empty until the next request, except that a refused whitelist leads to a direct connect.
 */
#include "ble/ble11x/GapCoordinator.h"

#include "ble/ble11x/ISetWhitelistProcedure.h"

#include <stdexcept>

namespace libble {
namespace ble11x {

namespace {

std::vector<bd_addr> toBdAddrs(const std::vector<std::uint64_t>& addresses)
{
    std::vector<bd_addr> result;
    result.reserve(addresses.size());
    for (std::uint64_t address : addresses)
        result.push_back(toBdAddr(address));
    return result;
}

} // namespace

GapCoordinator::GapCoordinator(IProcedureFactory& factory, std::uint16_t minConnectionInterval,
    std::uint16_t maxConnectionInterval, std::uint16_t supervisionTimeout, std::uint16_t slaveLatency,
    ScanResultHandler scanResultHandler, ErrorHandler errorHandler)
    : factory_(factory)
    , minConnectionInterval_(minConnectionInterval)
    , maxConnectionInterval_(maxConnectionInterval)
    , supervisionTimeout_(supervisionTimeout)
    , slaveLatency_(slaveLatency)
    , scanResultHandler_(std::move(scanResultHandler))
    , errorHandler_(std::move(errorHandler))
{
}

GapCoordinator::~GapCoordinator() = default;

void GapCoordinator::connectDirect(const std::vector<std::uint64_t>& addresses)
{
    std::vector<bd_addr> targets = toBdAddrs(addresses);
    Lock lock(mutex_);
    // The targets are captured by value because the action may run long after this call has
    // returned.
    request([this, targets] { startConnectDirect(targets); });
}

void GapCoordinator::connectSelective(const std::vector<std::uint64_t>& addresses)
{
    std::vector<bd_addr> targets = toBdAddrs(addresses);
    Lock lock(mutex_);
    request([this, targets] { startConnectSelective(targets); });
}

void GapCoordinator::discover(const std::vector<ServiceUuid>& filter)
{
    Lock lock(mutex_);
    // While stopping, a new filter does count. After discover(A), idle(), discover(B), the third
    // call replaces the empty action left by idle(), and B starts when A's scan has ended.
    if (discoveryProcedure_ && !stopping_)
        return; // already scanning; the new filter is not applied
    request([this, filter] { startDiscovery(filter); });
}

void GapCoordinator::idle()
{
    Lock lock(mutex_);
    if (!connectProcedure_ && !discoveryProcedure_)
        return;
    // An empty action is not the same as none: it makes procedureEnded() return true, so an error
    // during the stop is neither reported nor answered with a direct connect. It also discards an
    // older waiting request.
    pendingAction_ = [] {};
    stopRunningProcedure();
}

// The caller holds mutex_. An action run here throws to the requester, while a pending one has its
// exception caught in procedureEnded(). Several requests during one stop call stop() again on the
// same procedure.
void GapCoordinator::request(Action action)
{
    if (connectProcedure_ || discoveryProcedure_) {
        pendingAction_ = std::move(action);
        stopRunningProcedure();
        return;
    }
    action();
}

void GapCoordinator::stopRunningProcedure()
{
    stopping_ = true;
    if (connectProcedure_)
        connectProcedure_->stop();
    else if (discoveryProcedure_)
        discoveryProcedure_->stop();
}

void GapCoordinator::configure(IConnectProcedure& procedure) const
{
    procedure.setMinConnectionInterval(minConnectionInterval_);
    procedure.setMaxConnectionInterval(maxConnectionInterval_);
    procedure.setSupervisionTimeout(supervisionTimeout_);
    procedure.setSlaveLatency(slaveLatency_);
}

void GapCoordinator::startConnectDirect(std::vector<bd_addr> targets)
{
    // The number is committed only after a successful start. A report that arrives during start()
    // blocks on mutex_, which the caller holds, and then finds both the generation and the slot
    // set.
    const Generation generation = generation_ + 1;
    std::unique_ptr<IConnectDirectProcedure> procedure
        = factory_.createConnectDirectProcedure([this, generation] { onConnectComplete(generation); });
    configure(*procedure);
    procedure->start(targets);
    // Only a started procedure takes the slot: one whose start threw would
    // never report its end.
    generation_ = generation;
    targets_ = std::move(targets);
    connectProcedure_ = std::move(procedure);
    stopping_ = false;
}

void GapCoordinator::startConnectSelective(std::vector<bd_addr> targets)
{
    // The whitelist holds at most eight addresses.
    if (targets.size() > ISetWhitelistProcedure::kMaxAddresses) {
        startConnectDirect(std::move(targets));
        return;
    }
    const Generation generation = generation_ + 1;
    std::unique_ptr<IConnectSelectiveProcedure> procedure = factory_.createConnectSelectiveProcedure();
    // The flag is ignored: ending with some targets unconnected is handled like full success.
    procedure->setCompletionHandler([this, generation](bool) { onConnectComplete(generation); });
    procedure->setErrorHandler(
        [this, generation](IConnectSelectiveProcedure::ErrorType type, const std::string& message) {
            onConnectSelectiveError(generation, type, message);
        });
    configure(*procedure);
    procedure->start(targets);
    generation_ = generation;
    // Kept for onConnectSelectiveError(), which needs the same list if the whitelist is refused.
    targets_ = std::move(targets);
    connectProcedure_ = std::move(procedure);
    stopping_ = false;
}

void GapCoordinator::startDiscovery(const std::vector<ServiceUuid>& filter)
{
    const Generation generation = generation_ + 1;
    std::unique_ptr<IDiscoveryProcedure> procedure = factory_.createDiscoveryProcedure();
    procedure->setCompletionHandler([this, generation] { onDiscoveryComplete(generation); });
    procedure->setErrorHandler([this, generation](IDiscoveryProcedure::ErrorType, const std::string& message) {
        onDiscoveryError(generation, message);
    });
    // Results carry no generation and take no coordinator lock, so one already on its way can
    // still reach the owner after idle() has returned.
    procedure->setScanResultHandler(
        [this](const bd_addr& address, const ServiceUuid& uuid, std::int8_t rssi) { onScanResult(address, uuid, rssi); });
    procedure->start(filter);
    generation_ = generation;
    discoveryProcedure_ = std::move(procedure);
    stopping_ = false;
}

// The caller holds mutex_ and has checked the generation.
bool GapCoordinator::procedureEnded(std::string& startError)
{
    // The reporting procedure is inside its own report, as its last action:
    // destroying it here is allowed.
    connectProcedure_.reset();
    discoveryProcedure_.reset();
    stopping_ = false;
    if (!pendingAction_)
        return false;
    // The action is taken out before it runs, so one that throws is not tried again. The explicit
    // null is needed because a moved-from std::function has no specified content.
    Action action = std::move(pendingAction_);
    pendingAction_ = nullptr;
    try {
        // This runs inside a procedure's report, with no requester to catch an exception, so its
        // text is handed back instead.
        action();
    } catch (const std::exception& error) {
        startError = error.what();
    }
    return true;
}

void GapCoordinator::onConnectComplete(Generation generation)
{
    Lock lock(mutex_);
    // Both tests are needed. If procedure 3 ends with nothing pending, generation_ stays 3, and
    // only the empty slot shows that a second report from it is late.
    if (generation != generation_ || !connectProcedure_)
        return;
    std::string startError;
    procedureEnded(startError);
    if (!startError.empty())
        reportError(lock, ErrorType::ConnectFailed, startError);
}

void GapCoordinator::onConnectSelectiveError(Generation generation, IConnectSelectiveProcedure::ErrorType type,
    const std::string& message)
{
    Lock lock(mutex_);
    if (generation != generation_ || !connectProcedure_)
        return;
    std::string startError;
    // A waiting request outranks the error: the old procedure's message is dropped, and only a
    // failed start of the new one is reported.
    if (procedureEnded(startError)) {
        if (!startError.empty())
            reportError(lock, ErrorType::ConnectFailed, startError);
        return;
    }
    if (type == IConnectSelectiveProcedure::ErrorType::WhitelistFailed) {
        // The dongle refused the whitelist: connect the same targets directly.
        try {
            // The slot is empty by now. The parameter is a copy, so startConnectDirect() can
            // overwrite targets_ while using it. On success the owner hears nothing of the
            // refusal.
            startConnectDirect(targets_);
            return;
        } catch (const std::exception& error) {
            reportError(lock, ErrorType::ConnectFailed, error.what());
            return;
        }
    }
    reportError(lock, ErrorType::ConnectFailed, message);
}

void GapCoordinator::onDiscoveryComplete(Generation generation)
{
    Lock lock(mutex_);
    if (generation != generation_ || !discoveryProcedure_)
        return;
    std::string startError;
    procedureEnded(startError);
    if (!startError.empty())
        reportError(lock, ErrorType::ConnectFailed, startError);
}

void GapCoordinator::onDiscoveryError(Generation generation, const std::string& message)
{
    Lock lock(mutex_);
    if (generation != generation_ || !discoveryProcedure_)
        return;
    std::string startError;
    if (procedureEnded(startError)) {
        if (!startError.empty())
            reportError(lock, ErrorType::ConnectFailed, startError);
        return;
    }
    // The procedure that passed this message is already destroyed. DiscoveryProcedure keeps the
    // text in its call frame, not in a member, so the reference is still valid.
    reportError(lock, ErrorType::DiscoveryFailed, message);
}

void GapCoordinator::onScanResult(const bd_addr& address, const ServiceUuid& uuid, std::int8_t rssi)
{
    if (scanResultHandler_)
        scanResultHandler_(fromBdAddr(address), uuid, rssi);
}

// Unlocks first so that the handler may issue a new request from inside the call. Callers must not
// touch guarded members afterwards.
void GapCoordinator::reportError(Lock& lock, ErrorType type, const std::string& message)
{
    lock.unlock();
    if (errorHandler_)
        errorHandler_(type, message);
}

} // namespace ble11x
} // namespace libble
