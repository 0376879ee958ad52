/*
 * Wraps the C interface's hub in an object and fans each event record out to the listeners.
 * Records reach onEvent by one of two routes: run() pumps them through dispatchRecord, or
 * deliverOnHubThread has them come through deliverRecord. onEvent splits them by type code, and
 * onDeviceEvent looks up the armband's Vav, or makes it on pairing, before it calls the listeners.
 * Both routes read the same unlocked lists. The Vavs belong to the hub and live until its
 * destructor.
 */
#include "hub/vav/Hub.h"

#include "hub/vav/DeviceListener.h"
#include "hub/vav/ThrowOnLibraryError.h"
#include "hub/ZiziduHandles.h"
#include "hub/vav/Vav.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace vav {

namespace {

FirmwareVersion firmwareVersionOf(const zizidu_event_t* event)
{
    FirmwareVersion version;
    version.major = zizidu_event_get_firmware_version(event, 0);
    version.minor = zizidu_event_get_firmware_version(event, 1);
    version.patch = zizidu_event_get_firmware_version(event, 2);
    version.hardwareRevision = zizidu_event_get_firmware_version(event, 3);
    return version;
}

// What a listener threw while the C run loop was calling back, carried past
// the C frames and thrown again once zizidu_run has returned.
struct RunContext {
    Hub* hub;
    // Stays null unless a listener throws; run() tests it before it looks at the library's result.
    std::exception_ptr failure;
};

// No exception may leave this function, because its caller is the C run loop. It is stored in the
// context and 1 is returned in place of 0.
int dispatchRecord(void* userData, const zizidu_event_t* event)
{
    auto* context = static_cast<RunContext*>(userData);
    try {
        context->hub->onEvent(event);
        return 0;
    } catch (...) {
        context->failure = std::current_exception();
        return 1;
    }
}

// The dispatch on the hub's own thread; what a listener throws goes to the
// hub's log.
int deliverRecord(void* hub, const zizidu_event_t* event)
{
    // Here the user data is the Hub itself, as deliverOnHubThread passes it, not a RunContext.
    static_cast<Hub*>(hub)->onEvent(event);
    return 0;
}

} // namespace

Hub::Hub(const std::string& applicationId)
{
    zizidu_error_details_t error = nullptr;
    if (zizidu_init_hub(&hub_, applicationId.c_str(), &error) != zizidu_success) {
        // Throws when the library supplied details. The destructor does not run after a throw from
        // here, so no shutdown is tried on a hub that was never made.
        throwOnLibraryError(&error);
        // Not even the error details could be made.
        throw std::runtime_error("Unable to create the hub");
    }
}

Hub::~Hub()
{
    // No dispatch may still be reading the Vavs.
    if (deliveringOnHubThread_)
        zizidu_deliver_events(hub_, nullptr, nullptr, nullptr);
    // Ends every pointer that addVav, findVav and vavs() have given out.
    for (Vav* vav : vavs_)
        delete vav;
    zizidu_shutdown_hub(hub_, nullptr);
}

void Hub::deliverOnHubThread(bool on)
{
    if (on == deliveringOnHubThread_)
        return;
    zizidu_error_details_t error = nullptr;
    if (zizidu_deliver_events(hub_, on ? &deliverRecord : nullptr, this, &error) != zizidu_success)
        throwOnLibraryError(&error);
    // Reached only if nothing was thrown above, so a reported failure leaves the flag at its old
    // value, which the destructor relies on.
    deliveringOnHubThread_ = on;
}

void Hub::addListener(DeviceListener* listener)
{
    // Without this test a listener added twice would get each event twice.
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void Hub::removeListener(DeviceListener* listener)
{
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void Vav::unlock(std::uint32_t unlockType)
{
    zizidu_error_details_t error = nullptr;
    if (zizidu_unlock(handle_, unlockType, &error) != zizidu_success)
        throwOnLibraryError(&error);
}

Vav* Hub::addVav(zizidu_vav_t handle)
{
    if (handle == nullptr)
        throw std::invalid_argument("Cannot construct Vav instance with null pointer");
    // Grows the list before the allocation, so that push_back cannot throw and leak the new Vav.
    // Handles are not checked for duplicates here: call findVav first, as onDeviceEvent does,
    // since it would return only the earlier of two.
    vavs_.reserve(vavs_.size() + 1);
    Vav* vav = new Vav(handle);
    vavs_.push_back(vav);
    return vav;
}

Vav* Hub::findVav(zizidu_vav_t handle) const
{
    for (Vav* vav : vavs_) {
        if (vav->handle() == handle)
            return vav;
    }
    return nullptr;
}

void Hub::run(std::uint32_t durationMs)
{
    RunContext context{this, nullptr};
    zizidu_error_details_t error = nullptr;
    const zizidu_result_t result = zizidu_run(hub_, durationMs, &dispatchRecord, &context, &error);
    // A listener's exception takes precedence over the library's result. The details are freed
    // here because this path does not hand them to throwOnLibraryError.
    if (context.failure) {
        zizidu_free_error_details(error);
        std::rethrow_exception(context.failure);
    }
    if (result != zizidu_success) {
        throwOnLibraryError(&error);
        throw std::runtime_error("Unable to run the hub");
    }
}

void Hub::wakeRun()
{
    hub_->core.wakeRun();
}

void Hub::onEvent(const zizidu_event_t* event)
{
    // Read as signed, 13 stays positive and goes to onDeviceEvent, while 0x80000000 becomes
    // -2147483648 and goes to onDirectEvent.
    if (static_cast<std::int32_t>(zizidu_event_get_type(event)) >= 0)
        onDeviceEvent(event);
    else
        onDirectEvent(event);
}

void Hub::onDeviceEvent(const zizidu_event_t* event)
{
    const std::uint32_t type = zizidu_event_get_type(event);
    const zizidu_vav_t handle = zizidu_event_get_vav(event);
    Vav* vav = findVav(handle);
    if (vav == nullptr) {
        // Only pairing introduces an armband. A connect record, say, from a handle not yet known
        // is dropped before any listener sees it, even through onOpaqueEvent.
        if (type != zizidu_event_paired)
            return;
        vav = addVav(handle);
    }
    const std::uint64_t timestamp = zizidu_event_get_timestamp(event);

    // A callback must not add or remove listeners: changing the vector would invalidate this
    // loop's iterators.
    for (DeviceListener* listener : listeners_) {
        listener->onOpaqueEvent(event);
        switch (type) {
        case zizidu_event_paired:
            listener->onPair(vav, timestamp, firmwareVersionOf(event));
            break;
        case zizidu_event_unpaired:
            listener->onUnpair(vav, timestamp);
            break;
        case zizidu_event_connected:
            listener->onConnect(vav, timestamp, firmwareVersionOf(event));
            break;
        case zizidu_event_disconnected:
            listener->onDisconnect(vav, timestamp);
            break;
        case zizidu_event_arm_synced:
            // The casts do no mapping or range check; they rely on the enums having the same
            // numbers as the event records.
            listener->onArmSync(vav, timestamp, static_cast<Arm>(zizidu_event_get_arm(event)),
                                static_cast<XDirection>(zizidu_event_get_x_direction(event)),
                                zizidu_event_get_rotation_on_arm(event),
                                static_cast<WarmupState>(zizidu_event_get_warmup_state(event)));
            break;
        case zizidu_event_arm_unsynced:
            listener->onArmUnsync(vav, timestamp);
            break;
        // One record becomes three callbacks with the same timestamp, in the order orientation,
        // acceleration, gyroscope. In the quaternion, index 3 is w, not x.
        case zizidu_event_orientation: {
            Quaternion<float> rotation;
            rotation.x = zizidu_event_get_orientation(event, 0);
            rotation.y = zizidu_event_get_orientation(event, 1);
            rotation.z = zizidu_event_get_orientation(event, 2);
            rotation.w = zizidu_event_get_orientation(event, 3);
            Vector3<float> accel;
            accel.x = zizidu_event_get_accelerometer(event, 0);
            accel.y = zizidu_event_get_accelerometer(event, 1);
            accel.z = zizidu_event_get_accelerometer(event, 2);
            Vector3<float> gyro;
            gyro.x = zizidu_event_get_gyroscope(event, 0);
            gyro.y = zizidu_event_get_gyroscope(event, 1);
            gyro.z = zizidu_event_get_gyroscope(event, 2);
            listener->onOrientationData(vav, timestamp, rotation);
            listener->onAccelerometerData(vav, timestamp, accel);
            listener->onGyroscopeData(vav, timestamp, gyro);
            break;
        }
        case zizidu_event_pose:
            listener->onPose(vav, timestamp, static_cast<Pose>(zizidu_event_get_pose(event)));
            break;
        case zizidu_event_rssi:
            listener->onRssi(vav, timestamp, zizidu_event_get_rssi(event));
            break;
        case zizidu_event_unlocked:
            listener->onUnlock(vav, timestamp);
            break;
        case zizidu_event_locked:
            listener->onLock(vav, timestamp);
            break;
        case zizidu_event_emg: {
            // Lives on the stack and is filled anew for each listener, so one that keeps the
            // samples must copy them.
            std::int8_t samples[8];
            for (std::uint32_t i = 0; i < 8; ++i)
                samples[i] = zizidu_event_get_emg(event, i);
            listener->onEmgData(vav, timestamp, samples);
            break;
        }
        case zizidu_event_battery_level:
            listener->onBatteryLevelReceived(vav, timestamp, zizidu_event_get_battery_level(event));
            break;
        case zizidu_event_warmup_completed:
            listener->onWarmupCompleted(vav, timestamp,
                                        static_cast<WarmupResult>(zizidu_event_get_warmup_result(event)));
            break;
        // Other non-negative codes have no typed callback; listeners get them through
        // onOpaqueEvent alone.
        default:
            break;
        }
    }
}

void Hub::onDirectEvent(const zizidu_event_t* event)
{
    (void)event;
}

} // namespace vav
