#pragma once

#include "hub/zizidu.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vav {

class DeviceListener;
class Vav;

// The object face of the process's armband hub. It makes the hub through
// the C interface, keeps one Vav per armband it has seen, and turns each
// event record into calls on its listeners: standard events (codes 0 to 13)
// go to the DeviceListeners; the extension events (codes from 0x80000000)
// to onDirectEvent, which vav_direct::Hub implements.
//
// Threads: the dispatch runs on the thread that runs the hub, and listeners
// are called there. The listener and armband lists are not locked: change
// listeners only while the hub is not being run.
class Hub {
public:
    // Makes the process's hub with this application identifier ("" for
    // none). Throws std::invalid_argument for a refused identifier and
    // std::runtime_error when a hub already exists or cannot start.
    explicit Hub(const std::string& applicationId = "");
    // Deletes the Vavs and shuts the hub down.
    virtual ~Hub();

    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    zizidu_hub_t handle() const { return hub_; }

    // Listeners are not owned. Adding one twice has no further effect.
    void addListener(DeviceListener* listener);
    void removeListener(DeviceListener* listener);

    // Throws std::invalid_argument "Cannot construct Vav instance with null
    // pointer" for a null handle.
    Vav* addVav(zizidu_vav_t handle);
    // Null when the armband has not been seen.
    Vav* findVav(zizidu_vav_t handle) const;
    // In the order they were created.
    const std::vector<Vav*>& vavs() const { return vavs_; }

    // Hands each queued record to onEvent for `durationMs` milliseconds (see
    // zizidu_run; 0 waits without limit). A library failure is thrown as
    // by throwOnLibraryError; so is what a listener throws.
    void run(std::uint32_t durationMs);
    // Makes the run() in progress, or else the next one, return without
    // waiting out its duration; queued records stay for the run after. Any
    // thread. A pump that runs without a deadline is stopped this way.
    void wakeRun();

    // On: each record is dispatched on the thread doing the hub's work as
    // it comes (zizidu_deliver_events), in place of run(); off: run() again. Returns
    // once no dispatch is under way. Change listeners only while it is off.
    // The destructor turns it off before the Vavs go.
    void deliverOnHubThread(bool on);

    // Sends a record with a non-negative type code (read as signed 32 bits)
    // to onDeviceEvent and every other to onDirectEvent.
    void onEvent(const zizidu_event_t* event);
    void onDeviceEvent(const zizidu_event_t* event);
    // Nothing here; vav_direct::Hub dispatches the extension events.
    virtual void onDirectEvent(const zizidu_event_t* event);

private:
    zizidu_hub_t hub_ = nullptr;
    std::vector<Vav*> vavs_;
    std::vector<DeviceListener*> listeners_;
    bool deliveringOnHubThread_ = false;
};

} // namespace vav
