/*
 * Plays a hub whose events come from a queue filled by a test. A backend made by the script's
 * factory needs addListeners() before run(), which dereferences both listeners and drains the
 * queue through deliverFor(); wake() ends a wait early. Queue, wake flag, counters and device
 * states live in the script, so they carry over from one backend to the next. Armbands are
 * addresses into a static array, from which index and MAC are computed.
 */
#include "tests/bridge/support/FakeHubBackend.h"

#include "hub/vav/DeviceListener.h"
#include "hub/vav_direct/DirectListener.h"

#include <chrono>
#include <stdexcept>

namespace bridgetest {

namespace {

// Storage whose addresses stand for armband objects.
char armbandSlots[16];

} // namespace

// The lambda captures this, so the script must outlive the factory and the backends made from it.
HubBackendFactory FakeHubScript::factory()
{
    return [this]() -> std::unique_ptr<IHubBackend> {
        if (failNextHubs)
            throw std::runtime_error("no dongle");
        ++hubsMade;
        return std::make_unique<FakeHubBackend>(*this);
    };
}

void FakeHubScript::queue(Delivery delivery)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        deliveries_.push_back(std::move(delivery));
    }
    queued_.notify_all();
}

vav::Vav* FakeHubScript::vav(int index)
{
    // Valid for index 0 to 15, the extent of the array.
    return reinterpret_cast<vav::Vav*>(&armbandSlots[index]);
}

std::uint64_t FakeHubScript::macOf(vav::Vav* vav)
{
    // The offset into the array is the index, so index 2 gives 0xA0B0C0D00003.
    return 0xA0B0C0D00000ULL + static_cast<std::uint64_t>(reinterpret_cast<char*>(vav) - armbandSlots) + 1;
}

std::shared_ptr<FakeVavDevice::State> FakeHubScript::deviceState(int index)
{
    // The lookup inserts a null pointer for a new index, filled in below; later calls return the
    // same state, so logs and failures survive a new hub.
    auto& state = devices_[index];
    if (!state) {
        state = std::make_shared<FakeVavDevice::State>();
        state->mac = macOf(vav(index));
    }
    return state;
}

std::thread::id FakeHubScript::pumpThread() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return pumpThread_;
}

void FakeHubScript::deliverFor(std::uint32_t durationMs, vav::DeviceListener& device,
                               vav_direct::DirectListener& direct)
{
    std::unique_lock<std::mutex> lock(mutex_);
    pumpThread_ = std::this_thread::get_id();
    // Testing the flag as well as the queue keeps a wake() that came before the wait from being
    // lost.
    const auto ready = [this] { return !deliveries_.empty() || woken_; };
    if (durationMs == 0)
        queued_.wait(lock, ready);
    else
        queued_.wait_for(lock, std::chrono::milliseconds(durationMs), ready);
    // Uses up the wake before delivering; records already queued are still delivered in this run.
    woken_ = false;
    while (!deliveries_.empty()) {
        Delivery next = std::move(deliveries_.front());
        deliveries_.pop_front();
        // Released while the test's code runs, so a delivery may itself call queue(); the loop
        // then makes that new delivery in the same run.
        lock.unlock();
        next(device, direct);
        ++delivered_;
        lock.lock();
    }
}

void FakeHubScript::wake()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        woken_ = true;
    }
    queued_.notify_all();
}

FakeHubBackend::FakeHubBackend(FakeHubScript& script)
    : script_(script)
{
}

FakeHubBackend::~FakeHubBackend()
{
    // Set before running_ is read, while run() sets running_ before reading destroyed_, so when
    // the two overlap at least one side notices.
    destroyed_ = true;
    if (running_)
        script_.pumpOutlivedHub = true;
}

void FakeHubBackend::addListeners(vav::DeviceListener* device, vav_direct::DirectListener* direct)
{
    device_ = device;
    direct_ = direct;
}

void FakeHubBackend::run(std::uint32_t durationMs)
{
    running_ = true;
    if (destroyed_)
        script_.pumpOutlivedHub = true;
    ++script_.runCalls;
    if (script_.runThrows) {
        // The throw skips the reset at the end, and a stale true would make the destructor report
        // a pump still running.
        running_ = false;
        throw std::runtime_error("run failed");
    }
    script_.deliverFor(durationMs, *device_, *direct_);
    running_ = false;
}

void FakeHubBackend::wake()
{
    script_.wake();
}

void FakeHubBackend::pairingCall(const std::string& name, const std::string& arguments)
{
    // Logged before the failure lookup, so refused calls appear too.
    script_.pairingCalls.push_back(name + "(" + arguments + ")");
    auto failure = script_.pairingFailures.find(name);
    if (failure == script_.pairingFailures.end())
        return;
    if (failure->second == FakeVavDevice::Failure::InvalidArgument)
        throw std::invalid_argument(name + " refused");
    throw std::runtime_error(name + " refused");
}

void FakeHubBackend::pairAny(std::uint32_t count) { pairingCall("pairAny", std::to_string(count)); }
void FakeHubBackend::pairByMacAddress(std::uint64_t mac) { pairingCall("pairByMacAddress", std::to_string(mac)); }
void FakeHubBackend::pairByMacAddresses(const std::vector<std::uint64_t>& macs)
{
    std::string text;
    // Addresses 1 and 2 are logged as "pairByMacAddresses(1,2)", an empty list as
    // "pairByMacAddresses()".
    for (std::uint64_t mac : macs)
        text += (text.empty() ? "" : ",") + std::to_string(mac);
    pairingCall("pairByMacAddresses", text);
}
void FakeHubBackend::stopPairing() { pairingCall("stopPairing", ""); }
void FakeHubBackend::cancelPairingByMacAddress(std::uint64_t mac)
{
    pairingCall("cancelPairingByMacAddress", std::to_string(mac));
}
void FakeHubBackend::unpair(vav::Vav* vav) { pairingCall("unpair", std::to_string(FakeHubScript::macOf(vav))); }
void FakeHubBackend::setLockingPolicy(std::uint32_t policy)
{
    pairingCall("setLockingPolicy", std::to_string(policy));
}

std::unique_ptr<IVavDevice> FakeHubBackend::deviceFor(vav::Vav* vav)
{
    // Reverses FakeHubScript::vav(), so the pointer must come from there. Devices made for one
    // armband share its state.
    const int index = static_cast<int>(reinterpret_cast<char*>(vav) - armbandSlots);
    return std::make_unique<FakeVavDevice>(script_.deviceState(index));
}

} // namespace bridgetest
