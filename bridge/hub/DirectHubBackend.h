#pragma once

#include "bridge/hub/IHubBackend.h"
#include "hub/vav_direct/Hub.h"

// The process's hub library through its class binding, made with an empty
// application identifier.
class DirectHubBackend : public IHubBackend {
public:
    // Throws std::runtime_error when the hub cannot be made.
    DirectHubBackend();

    static HubBackendFactory factory();

    void addListeners(vav::DeviceListener* device, vav_direct::DirectListener* direct) override;
    void run(std::uint32_t durationMs) override;
    void wake() override;
    bool startDelivery() override;
    void stopDelivery() override;
    void pairAny(std::uint32_t count) override;
    void pairByMacAddress(std::uint64_t mac) override;
    void pairByMacAddresses(const std::vector<std::uint64_t>& macs) override;
    void stopPairing() override;
    void cancelPairingByMacAddress(std::uint64_t mac) override;
    void unpair(vav::Vav* vav) override;
    void setLockingPolicy(std::uint32_t policy) override;
    std::unique_ptr<IVavDevice> deviceFor(vav::Vav* vav) override;

private:
    vav_direct::Hub hub_;
};
