#ifndef ZIZIDU_SERVER_H
#define ZIZIDU_SERVER_H

/*
 * The SDK WebSocket server's C interface.
 *
 * Calling convention
 *   Guarded entry points take an error slot last (`char**`, may be NULL) and
 *   return 0 on success or 1 on failure (zizidu_server_listen may return
 *   ZIZIDU_SERVER_PORT_IN_USE instead). On failure, when the slot is not
 *   NULL, it receives a new text beginning "zizidu_server: " that the caller
 *   releases with zizidu_server_free_string. On success the slot is left
 *   untouched. No exception leaves the interface.
 *
 * Ownership
 *   zizidu_server_t          made by zizidu_server_create, destroyed by
 *                            zizidu_server_destroy.
 *   error texts              owned by the caller: zizidu_server_free_string.
 *   zizidu_server_client_t*  handed to the client handler, which owns it and
 *                            releases it with zizidu_server_free_string.
 *
 * Threads
 *   The three handlers run on the server's own I/O thread (the EMG request
 *   handler also on the thread calling zizidu_server_reset_armbands), never
 *   while the server holds a lock; a handler must not call
 *   zizidu_server_destroy, which joins that thread. Setting a handler (a new
 *   one, or NULL to withdraw it) returns once no call of the one it replaces
 *   is still running on another thread; from inside that handler itself it
 *   returns at once. After zizidu_server_destroy no handler runs. Install the
 *   handlers before listening. zizidu_server_handle_hub_event comes from the
 *   thread that runs the hub; the others from the application's thread.
 */

#include <stdint.h>

#include "hub/zizidu.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zizidu_server_handle* zizidu_server_t;
typedef struct zizidu_server_client zizidu_server_client_t;
typedef int32_t zizidu_server_result_t;

/* A client opened (connected 1) or closed (connected 0) its connection. */
typedef void (*zizidu_server_client_handler_t)(zizidu_server_client_t* client, void* user_data);
/* A client connection opened or closed; zizidu_server_connection_count
 * already tells the new number. */
typedef void (*zizidu_server_activity_handler_t)(void* user_data);
/* Whether any client wants the armband's EMG data changed. */
typedef void (*zizidu_server_emg_request_handler_t)(zizidu_vav_t vav, void* user_data);
/* One line for the program's log (a client refused, ...). */
typedef void (*zizidu_server_log_handler_t)(const char* line, void* user_data);

/* Creates the server: its I/O thread runs, nothing listens yet. */
zizidu_server_result_t zizidu_server_create(zizidu_server_t* out_server, char** out_error);
/* Closes every client (1001), waits a bounded time for them, and frees the
 * server. Every client still open is reported to the handlers as closed,
 * whether or not it answered. NULL does nothing. */
zizidu_server_result_t zizidu_server_destroy(zizidu_server_t server, char** out_error);
/* The port zizidu_server_listen takes 0 for. */
#define ZIZIDU_SERVER_DEFAULT_PORT 10138
/* zizidu_server_listen's result when another socket holds the port. */
#define ZIZIDU_SERVER_PORT_IN_USE 2

/* Listens on 127.0.0.1 at `port`, ZIZIDU_SERVER_DEFAULT_PORT when `port` is
 * 0. Fails with "Unable to listen on port <port>" (also for a port above
 * 65535); the result is ZIZIDU_SERVER_PORT_IN_USE instead of 1 when another
 * socket holds the port. */
zizidu_server_result_t zizidu_server_listen(zizidu_server_t server, uint32_t port, char** out_error);
/* Sends one hub event to the clients that should get it. */
zizidu_server_result_t zizidu_server_handle_hub_event(zizidu_server_t server, const zizidu_event_t* event,
                                                      char** out_error);
/* Forgets every armband handle before the hub is re-created; clients stay. */
zizidu_server_result_t zizidu_server_reset_armbands(zizidu_server_t server, char** out_error);
zizidu_server_result_t zizidu_server_set_client_handler(zizidu_server_t server,
                                                        zizidu_server_client_handler_t handler,
                                                        void* user_data, char** out_error);
zizidu_server_result_t zizidu_server_set_activity_handler(zizidu_server_t server,
                                                          zizidu_server_activity_handler_t handler,
                                                          void* user_data, char** out_error);
zizidu_server_result_t zizidu_server_set_emg_request_handler(zizidu_server_t server,
                                                             zizidu_server_emg_request_handler_t handler,
                                                             void* user_data, char** out_error);
/* Where the server's log lines go, from its I/O thread; standard error until
 * one is set, nowhere after NULL. Not from inside a handler. */
zizidu_server_result_t zizidu_server_set_log_handler(zizidu_server_t server, zizidu_server_log_handler_t handler,
                                                     void* user_data, char** out_error);
/* Open client connections. */
uint32_t zizidu_server_connection_count(zizidu_server_t server);
/* Non-zero when some client has asked for the armband's EMG data. */
int zizidu_server_is_emg_requested(zizidu_server_t server, zizidu_vav_t vav);

/* The client's application identifier ("" when it gave none). */
const char* zizidu_server_client_app_id(const zizidu_server_client_t* client);
/* 1 when the client connected, 0 when it disconnected. */
uint8_t zizidu_server_client_connected(const zizidu_server_client_t* client);

/* Releases an error text or a client record. NULL does nothing. */
void zizidu_server_free_string(void* string);

#ifdef __cplusplus
}
#endif

#endif
