/* Pairs and streams through the hub's C interface from C, as a C program
 * would: proves the header is C and that the handler, the accessors and the
 * ownership rules work without any C++ on the caller's side. */

#include "tests/hub/ZiziduCScenario.h"

#include "hub/zizidu.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* Only a failing run waits this long. */
#define WAIT_US (30ull * 1000ull * 1000ull)

/* Filled by on_event and read by scenario. The flags start at zero and are only raised, so
   something seen in one slice of the run is still visible after later slices. run_until polls one
   of them through a pointer into this struct. */
typedef struct {
    int dongle_connected;
    int paired;
    int connected;
    int connected_before_paired;
    zizidu_vav_t vav;
    unsigned firmware_major;
    char name_in_event[32];
    uint64_t mac_in_event;
    int battery_seen;
    unsigned battery;
    int orientations;
    int bad_orientation_index;
} Seen;

/* Only records what it sees and leaves the judging to scenario. It returns 0 for every event,
   including the types it ignores. */
static int on_event(void* user_data, const zizidu_event_t* event)
{
    Seen* seen = (Seen*)user_data;
    switch (zizidu_event_get_type(event)) {
    case zizidu_event_dongle_connected:
        seen->dongle_connected = 1;
        break;
    case zizidu_event_paired:
        seen->paired = 1;
        seen->vav = zizidu_event_get_vav(event);
        /* Field 0 is the major number; scenario expects it to be 1. */
        seen->firmware_major = zizidu_event_get_firmware_version(event, 0);
        break;
    case zizidu_event_connected: {
        zizidu_string_t name = zizidu_event_get_vav_name(event);
        /* Catches a wrong order when it happens. A paired event that comes later does not clear
           the flag. */
        if (!seen->paired)
            seen->connected_before_paired = 1;
        seen->connected = 1;
        seen->mac_in_event = zizidu_event_get_mac_address(event);
        /* The name must be copied before zizidu_string_free releases it. The copy holds at most 31
           characters and the terminator, so a longer expected name could never match. */
        snprintf(seen->name_in_event, sizeof seen->name_in_event, "%s", zizidu_string_c_str(name));
        zizidu_string_free(name);
        break;
    }
    case zizidu_event_battery_level:
        seen->battery_seen = 1;
        seen->battery = zizidu_event_get_battery_level(event);
        break;
    case zizidu_event_orientation:
        ++seen->orientations;
        /* Both indices are one past the end: the orientation has components 0 to 3 and the
           accelerometer 0 to 2. One non-zero answer in any event marks the whole run as bad. */
        if (zizidu_event_get_orientation(event, 4) != 0.0f || zizidu_event_get_accelerometer(event, 3) != 0.0f)
            seen->bad_orientation_index = 1;
        break;
    default:
        break;
    }
    return 0;
}

/* Returns 1 so that a caller can report and leave in one statement. vsnprintf cuts a message that
   is too long for the buffer and still terminates it. */
static int fail(char* failure, size_t size, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(failure, size, format, args);
    va_end(args);
    return 1;
}

/* Runs the hub in short slices until *flag is set or the wait is over. */
static int run_until(zizidu_hub_t hub, Seen* seen, const int* flag)
{
    const uint64_t deadline = zizidu_now() + WAIT_US;
    while (!*flag && zizidu_now() < deadline) {
        if (zizidu_run(hub, 20, &on_event, seen, NULL) != zizidu_success)
            return 0;
    }
    /* Reads the flag once more, so an event that arrives in the last slice counts even if the
       deadline has passed by then. A failed run and a timeout both give 0. */
    return *flag;
}

/* The steps build on each other: pairing needs the dongle, and the battery request uses the handle
   that the paired event stored in seen->vav. Returns 0, or 1 with the first failure written to the
   buffer. */
static int scenario(zizidu_hub_t hub, Seen* seen, const char* expected_name, unsigned expected_battery,
                    int expect_imu, char* failure, size_t size)
{
    zizidu_error_details_t error = NULL;
    zizidu_result_t result;
    int enough = 0;

    if (!run_until(hub, seen, &seen->dongle_connected))
        return fail(failure, size, "no dongle-connected event");

    /* A count of zero must be refused with full details, so the result, the kind and the text are
       all checked. */
    result = zizidu_pair_any(hub, 0, &error);
    if (result != zizidu_error_invalid_argument || error == NULL || zizidu_error_kind(error) != 2 ||
        strcmp(zizidu_error_cstring(error), "Pairing count must be greater than zero") != 0)
        return fail(failure, size, "pair_any(0) gave %d", (int)result);
    zizidu_free_error_details(error);
    /* Cleared so that the failure message of the next call cannot read the details just freed. */
    error = NULL;

    if (zizidu_pair_any(hub, 1, &error) != zizidu_success)
        return fail(failure, size, "pair_any(1): %s", error ? zizidu_error_cstring(error) : "?");
    if (!run_until(hub, seen, &seen->connected))
        return fail(failure, size, "no connected event");
    /* If connected arrives with no paired event before it, firmware_major is still 0 and the
       message shows that. */
    if (seen->connected_before_paired || seen->firmware_major != 1)
        return fail(failure, size, "paired must come first with firmware 1.x, got %u", seen->firmware_major);
    /* Two missing addresses would be equal, so zero has to be ruled out separately. */
    if (seen->mac_in_event != zizidu_vav_get_mac_address(seen->vav) || seen->mac_in_event == 0)
        return fail(failure, size, "event and armband disagree on the MAC address");
    if (strcmp(seen->name_in_event, expected_name) != 0 || strcmp(zizidu_vav_get_name(seen->vav), expected_name) != 0)
        return fail(failure, size, "name \"%s\", expected \"%s\"", seen->name_in_event, expected_name);

    {
        zizidu_string_t text = zizidu_mac_address_to_string(seen->mac_in_event);
        const uint64_t back = zizidu_string_to_mac_address(zizidu_string_c_str(text));
        /* The text can go before the comparison because `back` is a plain number. */
        zizidu_string_free(text);
        if (back != seen->mac_in_event)
            return fail(failure, size, "MAC text does not read back");
    }

    if (zizidu_request_battery_level(seen->vav, NULL) != zizidu_success)
        return fail(failure, size, "request_battery_level failed");
    /* The value is compared only once an event has come. After a timeout the message shows the
       initial level of 0. */
    if (!run_until(hub, seen, &seen->battery_seen) || seen->battery != expected_battery)
        return fail(failure, size, "battery level %u, expected %u", seen->battery, expected_battery);

    if (expect_imu) {
        const uint64_t deadline = zizidu_now() + WAIT_US;
        while (!enough && zizidu_now() < deadline) {
            /* Leaves only the loop; the check below then reports how many events had arrived. */
            if (zizidu_run(hub, 20, &on_event, seen, NULL) != zizidu_success)
                break;
            enough = seen->orientations >= 5;
        }
        if (!enough)
            return fail(failure, size, "only %d orientation events", seen->orientations);
        /* Means something only after events have come, because with none the flag would still be
           0. */
        if (seen->bad_orientation_index)
            return fail(failure, size, "an index past the field did not give 0");
    }
    return 0;
}

int zizidu_c_pair_and_stream(const char* expected_name, unsigned expected_battery, int expect_imu, char* failure,
                             size_t failure_size)
{
    zizidu_hub_t hub = NULL;
    zizidu_error_details_t error = NULL;
    Seen seen;
    int outcome;

    /* run_until reads the flags before any event has set them, so they must start at zero. */
    memset(&seen, 0, sizeof seen);
    if (zizidu_init_hub(&hub, "com.example.ctest", &error) != zizidu_success) {
        /* The message is formatted first because its text belongs to the details that the next
           line frees. */
        outcome = fail(failure, failure_size, "init_hub: %s", error ? zizidu_error_cstring(error) : "?");
        zizidu_free_error_details(error);
        return outcome;
    }
    outcome = scenario(hub, &seen, expected_name, expected_battery, expect_imu, failure, failure_size);
    /* The hub is shut down whether or not the scenario passed. A failed shutdown is reported only
       after a pass, so it never overwrites the earlier message. */
    if (zizidu_shutdown_hub(hub, NULL) != zizidu_success && outcome == 0)
        outcome = fail(failure, failure_size, "shutdown_hub failed");
    return outcome;
}
