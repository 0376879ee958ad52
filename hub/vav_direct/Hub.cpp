/*
 * Turns each extension event of the hub into calls on the registered DirectListeners.
 * onDirectEvent first finds the event's armband object, then has assembleLog join log fragments,
 * and then goes through the listeners in the order they were added, unpacking the event's fields
 * for the matching callback. The text of unfinished log messages stays in logBuffers_ between
 * events, so the fragments of one armband must arrive here in order.
 */
#include "hub/vav_direct/Hub.h"

#include "hub/vav/Vav.h"
#include "hub/vav_direct/DirectListener.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vav_direct {

namespace {

// The accessor comes in as a function pointer so that the same four reads serve both the version
// the armband has and the one it needs.
vav::FirmwareVersion versionOf(const zizidu_event_t* event, std::uint16_t (*part)(const zizidu_event_t*, std::uint32_t))
{
    vav::FirmwareVersion version;
    version.major = part(event, 0);
    version.minor = part(event, 1);
    version.patch = part(event, 2);
    version.hardwareRevision = part(event, 3);
    return version;
}

// Dongle events carry no armband, so onDirectEvent must not look one up for them: the lookup would
// find nothing and the event would be dropped.
bool isDongleEvent(std::uint32_t type)
{
    return type == zizidu_event_dongle_connected || type == zizidu_event_dongle_disconnected;
}

} // namespace

void Hub::addDirectListener(DirectListener* listener)
{
    // Duplicates are found by pointer, so two listener objects of the same class both stay in the
    // list.
    if (std::find(directListeners_.begin(), directListeners_.end(), listener) == directListeners_.end())
        directListeners_.push_back(listener);
}

void Hub::removeDirectListener(DirectListener* listener)
{
    // std::remove moves the kept listeners forward in their old order and erase cuts off the tail;
    // a listener that was never added leaves the list as it was.
    directListeners_.erase(std::remove(directListeners_.begin(), directListeners_.end(), listener),
                           directListeners_.end());
}

void Hub::onDirectEvent(const zizidu_event_t* event)
{
    const std::uint32_t type = zizidu_event_get_type(event);
    const zizidu_vav_t handle = zizidu_event_get_vav(event);
    vav::Vav* vav = nullptr;
    if (!isDongleEvent(type)) {
        vav = findVav(handle);
        if (vav == nullptr) {
            // An armband refused before it ever paired is first seen here.
            if (type != zizidu_event_firmware_version_mismatch)
                return;
            // Creating the object here lets onFirmwareVersionMismatch get a usable Vav*. Any other
            // event from an unknown armband has already returned above.
            vav = addVav(handle);
        }
    }
    const std::uint64_t timestamp = zizidu_event_get_timestamp(event);

    // Assembled once per record, whatever the number of listeners.
    std::vector<std::string> logMessages;
    // assembleLog changes the armband's buffer, so a call inside the loop would append the
    // fragment once per listener. It also runs when there are no listeners, so one added in the
    // middle of a message still gets its beginning.
    if (type == zizidu_event_log_message)
        logMessages = assembleLog(vav, event);

    for (DirectListener* listener : directListeners_) {
        listener->onOpaqueEvent(event);
        switch (type) {
        case zizidu_event_feature_vector: {
            // The array lives on the stack for this one call, so a listener that keeps the values
            // has to copy them.
            std::uint16_t values[8];
            for (std::uint32_t i = 0; i < 8; ++i)
                values[i] = zizidu_event_get_feature_vector(event, i);
            listener->onFeatureVectorData(vav, timestamp, values, zizidu_event_get_motion_artifact(event));
            break;
        }
        case zizidu_event_firmware_version_mismatch:
            listener->onFirmwareVersionMismatch(vav, timestamp,
                                                versionOf(event, &zizidu_event_get_firmware_version),
                                                versionOf(event, &zizidu_event_get_needed_firmware_version));
            break;
        case zizidu_event_dongle_connected:
            listener->onHostConnected(timestamp);
            break;
        case zizidu_event_dongle_disconnected:
            listener->onHostDisconnected(timestamp);
            break;
        case zizidu_event_log_message:
            for (const std::string& message : logMessages)
                listener->onLogMessage(vav, timestamp, message);
            break;
        case zizidu_event_motion_event: {
            MotionEvent motion;
            motion.type = static_cast<std::uint32_t>(zizidu_event_get_motion_event(event));
            motion.param1 = zizidu_event_get_motion_event_param1(event);
            motion.param2 = zizidu_event_get_motion_event_param2(event);
            listener->onMotionEvent(vav, timestamp, motion);
            break;
        }
        case zizidu_event_sync_failed: {
            SyncResult result;
            // The accessor's value is signed and SyncResult holds an unsigned one, so a negative
            // result wraps: -1 arrives as 4294967295.
            result.value = static_cast<std::uint32_t>(zizidu_event_get_sync_result(event));
            listener->onSyncFailed(vav, timestamp, result);
            break;
        }
        case zizidu_event_mpf: {
            float values[8];
            for (std::uint32_t i = 0; i < 8; ++i)
                values[i] = zizidu_event_get_mpf(event, i);
            listener->onMpfData(vav, timestamp, values);
            break;
        }
        // An extension event with no case here, such as zizidu_event_imu_calibration_result,
        // reaches listeners through onOpaqueEvent alone.
        default:
            break;
        }
    }
}

std::vector<std::string> Hub::assembleLog(vav::Vav* vav, const zizidu_event_t* event)
{
    // The first fragment of an armband creates its empty buffer here.
    std::string& buffer = logBuffers_[vav];
    buffer += zizidu_event_get_log_text(event);
    std::vector<std::string> messages;
    // A message the armband never ends must not grow without bound: what has
    // come so far goes out in parts of the longest length.
    while (buffer.size() >= kMaxLogMessageLength) {
        // With fragments of 20 characters, the thirteenth brings the buffer to 260: 256 go out as
        // one part and 4 stay for the next fragment.
        messages.push_back(buffer.substr(0, kMaxLogMessageLength));
        buffer.erase(0, kMaxLogMessageLength);
    }
    // The buffer can be empty on a final fragment, either because the fragment had no text or
    // because the loop above took exactly the last 256 characters; no empty message is sent then.
    if (zizidu_event_get_log_final(event) != 0 && !buffer.empty()) {
        messages.push_back(std::move(buffer));
        // A moved-from string has an unspecified value, so it is cleared before the next message
        // starts in it.
        buffer.clear();
    }
    return messages;
}

} // namespace vav_direct
