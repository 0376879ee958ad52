#include "hub/PairingManager.h"

#include "common/TextForms.h"
#include "hub/common/InvalidArgument.h"
#include "hub/common/RuntimeError.h"
#include "hub/gatt/Attributes.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace zizidu {

namespace {

bool contains(const std::vector<std::uint64_t>& list, std::uint64_t address)
{
    return std::find(list.begin(), list.end(), address) != list.end();
}

bool erase(std::vector<std::uint64_t>& list, std::uint64_t address)
{
    const auto end = std::remove(list.begin(), list.end(), address);
    const bool found = end != list.end();
    list.erase(end, list.end());
    return found;
}

} // namespace

PairingManager::PairingManager(ble::IContext& context, Log log, Options options)
    : context_(context)
    , log_(std::move(log))
    , options_(options)
{
}

PairingManager::PairingManager(ble::IContext& context, Log log)
    : PairingManager(context, std::move(log), Options{})
{
}

void PairingManager::checkAddress(std::uint64_t address)
{
    if (address == 0)
        throw zizidu_common::InvalidArgument("MAC address cannot be zero");
    if (address >> 48)
        throw zizidu_common::InvalidArgument("MAC address must be a 48-bit number");
}

// ---- caller operations ---------------------------------------------------

void PairingManager::pairAny(std::uint32_t count)
{
    if (count == 0)
        throw zizidu_common::InvalidArgument("Pairing count must be greater than zero");
    Lock lock(mutex_);
    if (mode_ != Mode::None)
        throw zizidu_common::RuntimeError("Pairing already initiated");
    if (state_ != GapState::NoDongle)
        scan();
    mode_ = Mode::Any;
    pairAnyCount_ = count;
    excludedList_.clear();
    connectList_.clear();
}

void PairingManager::pairByAddresses(const std::vector<std::uint64_t>& addresses)
{
    for (std::uint64_t address : addresses)
        checkAddress(address);
    Lock lock(mutex_);
    if (mode_ != Mode::None)
        throw zizidu_common::RuntimeError("Pairing already initiated");
    if (addresses.empty())
        return;
    if (state_ != GapState::NoDongle)
        connectTo(addresses);
    else
        connectList_ = addresses;
    mode_ = Mode::ByAddress;
    connectAttempts_.clear();
}

void PairingManager::stopPairing()
{
    Lock lock(mutex_);
    endPairing();
}

void PairingManager::cancelPairing(std::uint64_t address)
{
    checkAddress(address);
    Lock lock(mutex_);
    if (mode_ != Mode::ByAddress)
        return;
    erase(connectList_, address);
    erase(reconnectList_, address);
    connectAttempts_.erase(address);
    if (connectList_.empty())
        endPairing();
    else if (state_ != GapState::NoDongle)
        connectTo(connectList_);
}

// ---- transport events ----------------------------------------------------

void PairingManager::onScanResult(std::uint64_t address, const std::uint8_t* serviceUuid, std::int8_t rssi)
{
    Lock lock(mutex_);
    if (mode_ != Mode::Any)
        return;
    if (!gatt::isArmbandServiceUuid(serviceUuid, serviceUuid ? gatt::kArmbandServiceUuid.size() : 0))
        return;
    // A paired armband waiting to be reconnected is no new pairing: taking it
    // would never count towards the armbands asked for.
    if (contains(excludedList_, address) || contains(reconnectList_, address))
        return;
    if (rssi < context_.rssiThreshold())
        return;
    // One candidate at a time: while it is being connected and paired, later
    // advertisements must neither replace it nor be connected beside it, or
    // more armbands than asked for end up paired.
    if (state_ == GapState::Connecting)
        return;
    attempt([&] { connectTo({address}); });
}

void PairingManager::onConnected(std::uint64_t address)
{
    Lock lock(mutex_);
    switch (mode_) {
    case Mode::None:
        erase(reconnectList_, address);
        if (reconnectList_.empty())
            attempt([&] { goIdle(); });
        break;
    case Mode::ByAddress:
        erase(connectList_, address);
        connectAttempts_.erase(address);
        if (connectList_.empty())
            attempt([&] { endPairing(); });
        break;
    case Mode::Any:
        break;
    }
}

void PairingManager::onConnectFailed(std::uint64_t address)
{
    Lock lock(mutex_);
    if (!contains(connectList_, address))
        return;
    if (mode_ == Mode::Any) {
        // Back to scanning for another (or the same) armband.
        scheduleRetry();
        return;
    }
    if (mode_ != Mode::ByAddress)
        return;
    // The transport gives up on an address after a failed attempt; while it
    // is being paired it is asked for again, a limited number of times.
    const unsigned attempts = ++connectAttempts_[address];
    if (attempts < options_.maxConnectAttempts) {
        scheduleRetry();
        return;
    }
    log_("warning: giving up pairing with vav " + formatMacAddress(address, "-") + " after " +
         std::to_string(attempts) + " failed connection attempts");
    erase(connectList_, address);
    connectAttempts_.erase(address);
    if (connectList_.empty())
        attempt([&] { endPairing(); });
    else
        scheduleRetry();
}

void PairingManager::onPaired(std::uint64_t address)
{
    Lock lock(mutex_);
    if (mode_ != Mode::Any)
        return;
    // Scans report connected armbands too: this one is taken.
    if (!contains(excludedList_, address))
        excludedList_.push_back(address);
    if (pairAnyCount_ > 0)
        --pairAnyCount_;
    if (pairAnyCount_ > 0)
        attempt([&] { scan(); });
    else
        attempt([&] { endPairing(); });
}

void PairingManager::onReconnectRequest(std::uint64_t address)
{
    Lock lock(mutex_);
    if (!contains(reconnectList_, address))
        reconnectList_.push_back(address);
    if (mode_ == Mode::None && state_ != GapState::NoDongle)
        attempt([&] { connectTo(reconnectList_); });
}

void PairingManager::onRejectedDisconnect(std::uint64_t address)
{
    Lock lock(mutex_);
    if (mode_ != Mode::Any || !contains(connectList_, address))
        return;
    if (!contains(excludedList_, address))
        excludedList_.push_back(address);
    attempt([&] { scan(); });
}

void PairingManager::onCandidateLost(std::uint64_t address)
{
    Lock lock(mutex_);
    // The candidate dropped its link before it was paired: look for another.
    if (mode_ != Mode::Any || state_ != GapState::Connecting || !contains(connectList_, address))
        return;
    attempt([&] { scan(); });
}

void PairingManager::onHostConnected()
{
    Lock lock(mutex_);
    // The dongle is there: from now on requests can go out.
    state_ = GapState::Idle;
    retryAt_.reset();
    switch (mode_) {
    case Mode::None:
        if (!reconnectList_.empty())
            attempt([&] { connectTo(reconnectList_); });
        break;
    case Mode::ByAddress:
        if (!connectList_.empty())
            attempt([&] { connectTo(connectList_); });
        break;
    case Mode::Any:
        attempt([&] { scan(); });
        break;
    }
}

void PairingManager::onHostDisconnected()
{
    Lock lock(mutex_);
    state_ = GapState::NoDongle;
    mode_ = Mode::None;
    retryAt_.reset();
}

void PairingManager::onDiscoveryFailed()
{
    Lock lock(mutex_);
    if (state_ == GapState::Scanning)
        scheduleRetry();
}

void PairingManager::onConnectProcedureFailed()
{
    Lock lock(mutex_);
    if (state_ == GapState::Connecting)
        scheduleRetry();
}

void PairingManager::forget(std::uint64_t address)
{
    Lock lock(mutex_);
    // Both lists lose it, whichever held it.
    const bool wasReconnecting = erase(reconnectList_, address);
    const bool wasConnecting = erase(connectList_, address);
    const bool wanted = wasReconnecting || wasConnecting;
    connectAttempts_.erase(address);
    // The transport may still be trying to reach it; take it off that list.
    if (wanted && mode_ == Mode::None && state_ == GapState::Connecting)
        attempt([&] { resume(); });
}

void PairingManager::tick(Clock::time_point now)
{
    Lock lock(mutex_);
    if (!retryAt_ || now < *retryAt_)
        return;
    retryAt_.reset();
    if (state_ != GapState::NoDongle)
        attempt([&] { resume(); });
}

// ---- steps ---------------------------------------------------------------

void PairingManager::connectTo(const std::vector<std::uint64_t>& addresses)
{
    const std::vector<std::uint64_t> list = addresses;
    context_.connect(list);
    state_ = GapState::Connecting;
    connectList_ = list;
}

void PairingManager::goIdle()
{
    context_.idle();
    state_ = GapState::Idle;
}

void PairingManager::scan()
{
    // The connect of a candidate took the place of the scan. Stopping first
    // makes a transport report again what it reported before (the mock host
    // reports each peripheral once per scan), so the advertisements ignored
    // while the candidate was connected are seen again.
    if (state_ == GapState::Connecting)
        context_.idle();
    context_.startDiscovery();
    state_ = GapState::Scanning;
}

void PairingManager::endPairing()
{
    mode_ = Mode::None;
    connectAttempts_.clear();
    if (state_ == GapState::NoDongle)
        return;
    if (!reconnectList_.empty())
        connectTo(reconnectList_);
    else
        goIdle();
}

void PairingManager::resume()
{
    switch (mode_) {
    case Mode::None:
        if (!reconnectList_.empty())
            connectTo(reconnectList_);
        else
            goIdle();
        break;
    case Mode::ByAddress:
        if (!connectList_.empty())
            connectTo(connectList_);
        else
            endPairing();
        break;
    case Mode::Any:
        scan();
        break;
    }
}

template <typename Step>
void PairingManager::attempt(Step&& step)
{
    try {
        step();
    } catch (const std::exception& e) {
        log_(std::string("error: ") + e.what());
        scheduleRetry();
    }
}

void PairingManager::scheduleRetry()
{
    if (!retryAt_)
        retryAt_ = Clock::now() + options_.retryDelay;
}

// ---- observers -----------------------------------------------------------

PairingManager::Mode PairingManager::mode() const
{
    Lock lock(mutex_);
    return mode_;
}

PairingManager::GapState PairingManager::gapState() const
{
    Lock lock(mutex_);
    return state_;
}

std::vector<std::uint64_t> PairingManager::connectList() const
{
    Lock lock(mutex_);
    return connectList_;
}

std::vector<std::uint64_t> PairingManager::reconnectList() const
{
    Lock lock(mutex_);
    return reconnectList_;
}

std::vector<std::uint64_t> PairingManager::excludedList() const
{
    Lock lock(mutex_);
    return excludedList_;
}

bool PairingManager::retryPending() const
{
    Lock lock(mutex_);
    return retryAt_.has_value();
}

std::optional<PairingManager::Clock::time_point> PairingManager::retryDueAt() const
{
    Lock lock(mutex_);
    return retryAt_;
}

} // namespace zizidu
