#pragma once

#include "bridge/hub/IVavDevice.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vav {
class DeviceListener;
class Vav;
} // namespace vav

namespace vav_direct {
class DirectListener;
}

// One hub as QHub drives it: the hub library in the program (DirectHubBackend),
// a scripted double in tests. Every failing call throws what the library
// reported (std::runtime_error or std::invalid_argument with its message).
//
// run() is called on the pump thread only, never while listeners are being
// added, and never while the hub delivers by itself (startDelivery()); wake()
// on any thread; everything else on the main thread.
class IHubBackend {
public:
    virtual ~IHubBackend() = default;

    // Listeners are not owned; adding one twice has no further effect.
    virtual void addListeners(vav::DeviceListener* device, vav_direct::DirectListener* direct) = 0;
    // Hands queued events to the listeners for up to `durationMs`; 0 waits
    // for them without limit, until wake() is called.
    virtual void run(std::uint32_t durationMs) = 0;
    // Makes the run() in progress, or else the next one, return without
    // waiting out its duration. Any thread.
    virtual void wake() = 0;
    // Hands events to the listeners as they come, in place of run(), on the
    // hub's own threads (one at a time, never the main thread); false when
    // this hub cannot (QHub then pumps it with run() on a thread of its own).
    virtual bool startDelivery() { return false; }
    // Ends that delivery: returns once no listener call is under way, and
    // none follows.
    virtual void stopDelivery() {}

    virtual void pairAny(std::uint32_t count) = 0;
    virtual void pairByMacAddress(std::uint64_t mac) = 0;
    virtual void pairByMacAddresses(const std::vector<std::uint64_t>& macs) = 0;
    virtual void stopPairing() = 0;
    virtual void cancelPairingByMacAddress(std::uint64_t mac) = 0;
    virtual void unpair(vav::Vav* vav) = 0;
    // 0 none (every pose is reported), 1 standard (the hub holds poses back
    // while the armband is locked).
    virtual void setLockingPolicy(std::uint32_t policy) = 0;

    // The commands of one armband the hub reported.
    virtual std::unique_ptr<IVavDevice> deviceFor(vav::Vav* vav) = 0;
};

// Makes a hub; throws std::runtime_error when none can be made (no dongle).
using HubBackendFactory = std::function<std::unique_ptr<IHubBackend>()>;
