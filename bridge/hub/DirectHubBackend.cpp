/*
 * Carries out QHub's calls on one hub object that lives exactly as long as the backend. Listening,
 * running and delivery use the hub class's own methods. Pairing and the locking policy go to the C
 * interface with the hub's handle, inside checked(), which throws when the library fills in the
 * error details.
 */
#include "bridge/hub/DirectHubBackend.h"

#include "bridge/hub/HubVavDevice.h"
#include "hub/vav/ThrowOnLibraryError.h"
#include "hub/vav/Vav.h"

using vav::checked;

DirectHubBackend::DirectHubBackend()
    : hub_("")
{
}

HubBackendFactory DirectHubBackend::factory()
{
    // The hub is made when the returned function is called, not here, so each QHub::reset() gets a
    // fresh one and a failure to make it is thrown inside that reset.
    return [] { return std::make_unique<DirectHubBackend>(); };
}

void DirectHubBackend::addListeners(vav::DeviceListener* device, vav_direct::DirectListener* direct)
{
    // Either pointer may be null: QHub::addDeviceListener() passes no direct listener.
    if (device != nullptr)
        hub_.addListener(device);
    if (direct != nullptr)
        hub_.addDirectListener(direct);
}

void DirectHubBackend::run(std::uint32_t durationMs)
{
    hub_.run(durationMs);
}

void DirectHubBackend::wake()
{
    hub_.wakeRun();
}

bool DirectHubBackend::startDelivery()
{
    hub_.deliverOnHubThread(true);
    // True makes QHub leave its own pump stopped, so run() is not called while the hub delivers.
    return true;
}

void DirectHubBackend::stopDelivery()
{
    hub_.deliverOnHubThread(false);
}

void DirectHubBackend::pairAny(std::uint32_t count)
{
    checked([&](zizidu_error_details_t* e) { zizidu_pair_any(hub_.handle(), count, e); });
}

void DirectHubBackend::pairByMacAddress(std::uint64_t mac)
{
    checked([&](zizidu_error_details_t* e) { zizidu_pair_by_mac_address(hub_.handle(), mac, e); });
}

void DirectHubBackend::pairByMacAddresses(const std::vector<std::uint64_t>& macs)
{
    // An empty list still goes to the hub (it stops any pairing by address),
    // so it needs a valid pointer rather than &macs[0].
    static const std::uint64_t kNoAddress = 0;
    const std::uint64_t* first = macs.empty() ? &kNoAddress : macs.data();
    checked([&](zizidu_error_details_t* e) {
        // The count keeps the placeholder from being taken for an address: an empty list sends
        // kNoAddress with count 0, two addresses send the vector's storage with count 2.
        zizidu_pair_by_mac_addresses(hub_.handle(), first, static_cast<std::uint32_t>(macs.size()), e);
    });
}

void DirectHubBackend::stopPairing()
{
    checked([&](zizidu_error_details_t* e) { zizidu_stop_pairing(hub_.handle(), e); });
}

void DirectHubBackend::cancelPairingByMacAddress(std::uint64_t mac)
{
    checked([&](zizidu_error_details_t* e) { zizidu_cancel_pairing_by_mac_address(hub_.handle(), mac, e); });
}

void DirectHubBackend::unpair(vav::Vav* vav)
{
    // A null vav is passed on as a null handle, which leaves the verdict to the library.
    checked([&](zizidu_error_details_t* e) { zizidu_unpair(hub_.handle(), vav ? vav->handle() : nullptr, e); });
}

void DirectHubBackend::setLockingPolicy(std::uint32_t policy)
{
    checked([&](zizidu_error_details_t* e) { zizidu_set_locking_policy(hub_.handle(), policy, e); });
}

std::unique_ptr<IVavDevice> DirectHubBackend::deviceFor(vav::Vav* vav)
{
    // Unlike unpair(), this needs a non-null vav. The device keeps the handle alone, not the Vav.
    return std::make_unique<HubVavDevice>(vav->handle());
}
