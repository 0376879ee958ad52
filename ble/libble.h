#ifndef VAV_BLE_LIBBLE_H
#define VAV_BLE_LIBBLE_H

/*
 * The transport's C interface: a context owns an event queue and one
 * Bluetooth LE host (a USB dongle, a dongle on a named serial port, or the
 * built-in mock host). Requests return at once; their outcomes arrive later as
 * events in the context's queue, which libble_run() drains on the caller's
 * thread.
 *
 * Results: every call that takes `out_error` returns LIBBLE_SUCCESS (0),
 * LIBBLE_ERROR_INVALID_ARGUMENT (1) or LIBBLE_ERROR_RUNTIME (2). On failure,
 * when `out_error` is not NULL, *out_error receives a new error object that the
 * caller owns and releases with libble_free_error(); with a NULL `out_error`
 * nothing is allocated. On success *out_error is left untouched. No C++
 * exception ever leaves these functions.
 *
 * Threads: requests may come from any thread; the host serialises them. The
 * hosts push events from their own threads (the dongle's I/O and search
 * threads) or, for the mock host, from the thread of the request. One
 * libble_run() at a time per context; libble_drain() may run beside it. The handler runs on the thread that
 * called libble_run(), without any transport lock held, so it may make
 * further requests on the same context. Host initialisation and
 * libble_free_context() must not overlap other calls on the same context;
 * libble_free_context() is the last call on a context.
 */

#ifdef __cplusplus
#include "ble/Event.h"

#include <cstdint>
/* In C++ the event is the transport's own record, which callers may copy. */
typedef libble::Event libble_event_t;
extern "C" {
#else
#include <stdint.h>
typedef struct libble_event libble_event_t;
#endif

/* The largest attribute value libble_write_attribute() takes. */
#define LIBBLE_ATTRIBUTE_MAX_VALUE_BYTES 20

typedef struct libble_context libble_context_t;
typedef struct libble_error libble_error_t;

typedef enum {
    LIBBLE_SUCCESS = 0,
    LIBBLE_ERROR_INVALID_ARGUMENT = 1,
    LIBBLE_ERROR_RUNTIME = 2
} libble_result_t;

typedef enum {
    LIBBLE_EVENT_SCAN_RESULT = 0,              /* address, service UUID, RSSI */
    LIBBLE_EVENT_CONNECTED = 1,                /* connection, address */
    LIBBLE_EVENT_DISCONNECTED = 2,             /* connection */
    LIBBLE_EVENT_ATTRIBUTE_VALUE = 3,          /* connection, handle, data (read result or notification) */
    LIBBLE_EVENT_CONNECT_FAILED = 4,           /* address */
    LIBBLE_EVENT_RSSI = 5,                     /* connection, RSSI */
    LIBBLE_EVENT_HOST_CONNECTED = 6,           /* the dongle is open and ready */
    LIBBLE_EVENT_HOST_DISCONNECTED = 7,        /* the dongle was lost or closed */
    LIBBLE_EVENT_DISCOVERY_FAILED = 8,
    LIBBLE_EVENT_CONNECT_PROCEDURE_FAILED = 9,
    LIBBLE_EVENT_WRITE_COMPLETED = 10          /* connection, handle, data: u16 result, little-endian */
} libble_event_type_t;
/* Each libble_write_attribute() that succeeded ends in one
 * LIBBLE_EVENT_WRITE_COMPLETED of its connection, in the order the writes
 * were made, unless the connection ends first (LIBBLE_EVENT_DISCONNECTED).
 * Result 0: the peripheral took the value; otherwise the dongle's error code,
 * or LIBBLE_WRITE_TIMED_OUT when the dongle never answered. */
#define LIBBLE_WRITE_TIMED_OUT 0xFFFF

/* What an event handler returns: 0 goes on, any other value ends the run. */
typedef int libble_callback_result_t;
#define LIBBLE_CALLBACK_CONTINUE 0
#define LIBBLE_CALLBACK_STOP 1

/* `event` is valid only during the call. */
typedef libble_callback_result_t (*libble_handler_t)(void* user_data, const libble_event_t* event);

/* Makes a context with an empty queue and no host; the caller owns it and
 * releases it with libble_free_context(). */
libble_result_t libble_init_context(libble_context_t** out_context, libble_error_t** out_error);
/* Destroys the host (stopping its threads), then the queue, then the context. */
libble_result_t libble_free_context(libble_context_t* context, libble_error_t** out_error);

/* Gives the context a dongle host that looks for the dongle by its USB
 * identity now and every second; it succeeds without a dongle. */
libble_result_t libble_init_host(libble_context_t* context, libble_error_t** out_error);
/* With a `port_name`, opens the dongle on that serial device now, on the
 * calling thread (its start-up takes up to half a second; a failure fails the
 * call and leaves the context without a host), and keeps that port,
 * reopening it whenever it is back; with NULL, as libble_init_host(). */
libble_result_t libble_init_host_on_port(libble_context_t* context, const char* port_name,
                                         libble_error_t** out_error);
/* Gives the context the mock host; `connected` != 0 makes it usable (it then
 * queues one host-connected event at once). */
libble_result_t libble_init_mock_host(libble_context_t* context, int connected, libble_error_t** out_error);

/* Scanning: scan results arrive as LIBBLE_EVENT_SCAN_RESULT. */
libble_result_t libble_discover(libble_context_t* context, int enable, libble_error_t** out_error);
libble_result_t libble_start_discovery(libble_context_t* context, libble_error_t** out_error);
/* Connects to any of `count` 48-bit addresses (copied). */
libble_result_t libble_connect(libble_context_t* context, const uint64_t* mac_addresses, uint32_t count,
                               libble_error_t** out_error);
/* Ends the running scan or connect procedure. */
libble_result_t libble_idle(libble_context_t* context, libble_error_t** out_error);
libble_result_t libble_disconnect(libble_context_t* context, uint8_t connection, libble_error_t** out_error);
libble_result_t libble_request_rssi(libble_context_t* context, uint8_t connection, libble_error_t** out_error);
/* `size` bytes of `value` (copied; may be NULL only when `size` is 0), at most
 * LIBBLE_ATTRIBUTE_MAX_VALUE_BYTES. Fails while the connection has too many
 * reads and writes waiting. */
libble_result_t libble_write_attribute(libble_context_t* context, uint8_t connection, uint16_t handle,
                                       const uint8_t* value, uint8_t size, libble_error_t** out_error);
/* The value arrives as LIBBLE_EVENT_ATTRIBUTE_VALUE. */
libble_result_t libble_read_attribute(libble_context_t* context, uint8_t connection, uint16_t handle,
                                      libble_error_t** out_error);

/* Hands queued events to `handler` on the calling thread until it returns
 * non-zero or, with a non-zero `duration_ms`, until the queue is found empty
 * at or after that many milliseconds (a steady clock; 0 = no deadline).
 * Needs no host. Whatever the handler throws ends the run with
 * LIBBLE_ERROR_RUNTIME; the events after it stay queued. */
libble_result_t libble_run(libble_context_t* context, uint32_t duration_ms, libble_handler_t handler,
                           void* user_data, libble_error_t** out_error);

/* Makes the libble_run in progress return once the events it has already
 * taken are handled, without waiting out its duration; with no run in
 * progress, the next libble_run returns that way. Events stay queued for the
 * run after. Any thread; a NULL context does nothing. It lets a thread that
 * runs the queue without a deadline be stopped. */
void libble_wake(libble_context_t* context);

/* The inline handler: a consumer of the queue that runs on the host's own
 * I/O thread (a dongle's reader), so that the events it reads cross no
 * thread. Called there, with no transport lock held, after each step in
 * which that thread queued events; it takes them with libble_drain(), and
 * what it leaves goes to libble_run(), which is then woken. Events that
 * thread queues wake libble_run() only that way. The handler may make
 * requests on the context. Setting it (NULL for none) returns once no call of
 * the one it replaces is under way; not to be called from inside one. A NULL
 * context does nothing. */
typedef void (*libble_inline_handler_t)(void* user_data);
void libble_set_inline_handler(libble_context_t* context, libble_inline_handler_t handler, void* user_data);

/* Makes the host's I/O thread call the inline handler soon, whether or not it
 * queues anything. Returns 0, doing nothing, when the host has no such thread
 * now (no dongle open, the mock host, no host, a NULL context). Any thread;
 * it may wait while a dongle is being opened. */
int libble_call_inline(libble_context_t* context);

/* Hands the events queued now, and those queued meanwhile, to `handler` on
 * the calling thread until the queue is empty or the handler returns
 * non-zero; never waits for more. *out_taken (not NULL) receives 0 when
 * libble_run() on another thread is handing events out at that moment (it
 * then takes these too) and nothing was handed out, else 1. What the handler
 * throws ends it with LIBBLE_ERROR_RUNTIME; the events after it stay queued. */
libble_result_t libble_drain(libble_context_t* context, libble_handler_t handler, void* user_data, int* out_taken,
                             libble_error_t** out_error);

/* Attribute values that nobody takes: a value whose attribute handle is
 * below 64 and has its bit set in `handle_mask` is dropped where it arrives,
 * before it is queued, so that a stream nobody listens to costs no hand-off
 * to the thread that runs the context. 0 (the start) drops none. Meant for
 * notification streams: a read answered with a dropped handle is dropped
 * too. Any thread, at any time; a NULL context does nothing. */
void libble_drop_attribute_values(libble_context_t* context, uint64_t handle_mask);

/* The scan RSSI (dBm) from which an armband counts as near enough to pair;
 * 0 when `context` is NULL or has no host. */
int8_t libble_get_rssi_threshold(libble_context_t* context);

/* The error's message, owned by the error object ("" for NULL). */
const char* libble_error_cstring(const libble_error_t* error);
/* Releases an error object; NULL does nothing. */
void libble_free_error(libble_error_t* error);

/* Event fields; `event` must not be NULL. */
uint32_t libble_event_type(const libble_event_t* event);
/* Microseconds since 1970-01-01 00:00 UTC. */
uint64_t libble_event_timestamp(const libble_event_t* event);
/* The 48-bit peripheral address (upper 16 bits 0). */
uint64_t libble_event_address(const libble_event_t* event);
/* The attribute handle (it shares storage with the address). */
uint16_t libble_event_handle(const libble_event_t* event);
uint8_t libble_event_connection(const libble_event_t* event);
/* The number of data bytes; with a non-NULL `out_data`, *out_data receives
 * their address (valid as long as the event). */
uint8_t libble_event_data_size(const libble_event_t* event, const uint8_t** out_data);
/* The 16 service UUID bytes of a scan result, least significant first; NULL
 * for other events. */
const uint8_t* libble_event_service_uuid(const libble_event_t* event);
int8_t libble_event_rssi(const libble_event_t* event);

#ifdef __cplusplus
}
#endif

#endif
