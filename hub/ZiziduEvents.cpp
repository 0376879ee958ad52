// The C interface's event accessors: plain reads of the handler's copy of a
// record (the MAC address and the name through the record's armband). They
// run for every field of every event on the pump thread, so only the name
// allocates.

#include "hub/zizidu.h"

#include "hub/ArmbandSession.h"
#include "hub/Event.h"
#include "hub/ZiziduHandles.h"

using zizidu::ArmbandSession;

// The type tells a caller which of the other accessors mean something for this event. Nothing
// below checks it, so it has to be read first.
zizidu_event_type_t zizidu_event_get_type(const zizidu_event_t* event)
{
    return event->type();
}

// The handle is null for events without an armband. The MAC address and name accessors test for
// that before they turn the handle into a session.
zizidu_vav_t zizidu_event_get_vav(const zizidu_event_t* event)
{
    return event->vav();
}

uint64_t zizidu_event_get_timestamp(const zizidu_event_t* event)
{
    return event->timestamp();
}

// The address comes from the session, not from the record. Zero means no armband and can't be
// mistaken for one that was paired by address, since pairing refuses a zero address.
uint64_t zizidu_event_get_mac_address(const zizidu_event_t* event)
{
    // The dongle events carry no armband.
    return event->vav() ? ArmbandSession::fromHandle(event->vav())->address() : 0;
}

// Returns a new object that nothing here keeps, so it belongs to the caller. The name is the one
// the session has at the time of this call, which may differ from the one it had when the event
// was made. An event without an armband gives an empty string, not null.
zizidu_string_t zizidu_event_get_vav_name(const zizidu_event_t* event)
{
    try {
        std::string name = event->vav() ? ArmbandSession::fromHandle(event->vav())->name() : std::string();
        return new zizidu_string{std::move(name)};
    } catch (...) {
        // Null is left for failures such as running out of memory; an exception must not cross the
        // C interface.
        return nullptr;
    }
}

uint16_t zizidu_event_get_firmware_version(const zizidu_event_t* event, uint32_t index)
{
    return event->firmwareVersion(index);
}

uint16_t zizidu_event_get_needed_firmware_version(const zizidu_event_t* event, uint32_t index)
{
    return event->neededFirmwareVersion(index);
}

// Arm, pose, warmup result, sync result and motion event are all read through the same
// firstWord(). Only the event type says which of them the number is, so the accessor must be
// chosen by type.
int32_t zizidu_event_get_arm(const zizidu_event_t* event)
{
    return event->firstWord();
}

uint32_t zizidu_event_get_x_direction(const zizidu_event_t* event)
{
    return event->xDirection();
}

float zizidu_event_get_rotation_on_arm(const zizidu_event_t* event)
{
    return event->rotation();
}

uint32_t zizidu_event_get_warmup_state(const zizidu_event_t* event)
{
    return event->warmupState();
}

int32_t zizidu_event_get_pose(const zizidu_event_t* event)
{
    return event->firstWord();
}

int32_t zizidu_event_get_warmup_result(const zizidu_event_t* event)
{
    return event->firstWord();
}

int32_t zizidu_event_get_sync_result(const zizidu_event_t* event)
{
    return event->firstWord();
}

int32_t zizidu_event_get_motion_event(const zizidu_event_t* event)
{
    return event->firstWord();
}

uint8_t zizidu_event_get_motion_event_param1(const zizidu_event_t* event)
{
    return event->motionEventParam1();
}

uint8_t zizidu_event_get_motion_event_param2(const zizidu_event_t* event)
{
    return event->motionEventParam2();
}

float zizidu_event_get_orientation(const zizidu_event_t* event, uint32_t index)
{
    return event->orientation(index);
}

float zizidu_event_get_accelerometer(const zizidu_event_t* event, uint32_t index)
{
    return event->accelerometer(index);
}

float zizidu_event_get_gyroscope(const zizidu_event_t* event, uint32_t index)
{
    return event->gyroscope(index);
}

int8_t zizidu_event_get_rssi(const zizidu_event_t* event)
{
    return event->rssi();
}

uint8_t zizidu_event_get_battery_level(const zizidu_event_t* event)
{
    return event->batteryLevel();
}

int8_t zizidu_event_get_emg(const zizidu_event_t* event, uint32_t index)
{
    return event->emg(index);
}

uint16_t zizidu_event_get_feature_vector(const zizidu_event_t* event, uint32_t index)
{
    return event->featureVector(index);
}

uint8_t zizidu_event_get_motion_artifact(const zizidu_event_t* event)
{
    return event->motionArtifact();
}

float zizidu_event_get_mpf(const zizidu_event_t* event, uint32_t index)
{
    return event->mpf(index);
}

// Hands out the record's own pointer, without the copy that the name accessor makes. There is
// nothing to free, and a caller that wants the text after the event is gone has to copy it.
const char* zizidu_event_get_log_text(const zizidu_event_t* event)
{
    return event->logText();
}

uint8_t zizidu_event_get_log_final(const zizidu_event_t* event)
{
    return event->logFinal();
}
