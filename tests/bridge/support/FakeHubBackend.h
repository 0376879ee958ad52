#pragma once

#include "bridge/hub/IHubBackend.h"
#include "tests/bridge/support/FakeVavDevice.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vav {
class Vav;
}

namespace bridgetest {

// A scripted hub for QHub: a test queues listener calls, and the pump thread
// makes them in run(), as the hub library's dispatch would. Pairing calls are
// logged and can be made to fail. One script outlives the hubs QHub makes and
// destroys at each reset.
class FakeHubScript {
public:
    using Delivery = std::function<void(vav::DeviceListener&, vav_direct::DirectListener&)>;

    // The factory QHub resets with; each call makes a new hub over this
    // script, or throws std::runtime_error while failNextHubs is set.
    HubBackendFactory factory();

    // Queues calls for the pump to make on the listeners. Any thread.
    void queue(Delivery delivery);
    // Number of deliveries the pump has made so far.
    std::size_t delivered() const { return delivered_.load(); }

    // A stand-in for one of the hub's armband objects; never dereferenced.
    static vav::Vav* vav(int index);
    static std::uint64_t macOf(vav::Vav* vav);
    // The state of the devices made for an armband, by armband index.
    std::shared_ptr<FakeVavDevice::State> deviceState(int index);

    std::atomic<bool> failNextHubs{false};
    std::atomic<int> hubsMade{0};
    // A hub destroyed while its run() was still going, or run() called after
    // destruction began: QHub failed to stop its pump first.
    std::atomic<bool> pumpOutlivedHub{false};
    std::atomic<bool> runThrows{false};
    std::atomic<int> runCalls{0};

    // Main thread only.
    std::vector<std::string> pairingCalls;
    std::map<std::string, FakeVavDevice::Failure> pairingFailures;
    std::thread::id pumpThread() const;

private:
    friend class FakeHubBackend;
    // 0: until a delivery or wake().
    void deliverFor(std::uint32_t durationMs, vav::DeviceListener& device, vav_direct::DirectListener& direct);
    void wake();

    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Delivery> deliveries_;
    bool woken_ = false;
    std::atomic<std::size_t> delivered_{0};
    std::thread::id pumpThread_;
    std::map<int, std::shared_ptr<FakeVavDevice::State>> devices_;
};

class FakeHubBackend : public IHubBackend {
public:
    explicit FakeHubBackend(FakeHubScript& script);
    ~FakeHubBackend() override;

    void addListeners(vav::DeviceListener* device, vav_direct::DirectListener* direct) override;
    void run(std::uint32_t durationMs) override;
    void wake() override;
    void pairAny(std::uint32_t count) override;
    void pairByMacAddress(std::uint64_t mac) override;
    void pairByMacAddresses(const std::vector<std::uint64_t>& macs) override;
    void stopPairing() override;
    void cancelPairingByMacAddress(std::uint64_t mac) override;
    void unpair(vav::Vav* vav) override;
    void setLockingPolicy(std::uint32_t policy) override;
    std::unique_ptr<IVavDevice> deviceFor(vav::Vav* vav) override;

private:
    void pairingCall(const std::string& name, const std::string& arguments);

    FakeHubScript& script_;
    vav::DeviceListener* device_ = nullptr;
    vav_direct::DirectListener* direct_ = nullptr;
    std::atomic<bool> running_{false};
    std::atomic<bool> destroyed_{false};
};

} // namespace bridgetest
