#ifndef ZIZIDU_H
#define ZIZIDU_H

/*
 * The armband hub's C interface.
 *
 * Calling convention
 *   Entry points that can fail take the object they act on first, their own
 *   arguments next, and last an error slot (`zizidu_error_details_t*`, may be
 *   NULL). They return a zizidu_result_t. On failure a new error-details
 *   object whose kind equals the returned code is stored in the slot (when
 *   the slot is not NULL); the caller owns it and releases it with
 *   zizidu_free_error_details. On success the slot is left untouched, so a
 *   caller that reads it afterwards sets it to NULL first. No exception ever
 *   leaves an entry point, and nothing is printed.
 *
 *   Accessors, the free functions, the MAC text conversions and zizidu_now
 *   have no error slot. Their pointer arguments must be valid; they are not
 *   checked unless said so.
 *
 * Ownership
 *   zizidu_hub_t           made by zizidu_init_hub, destroyed by
 *                          zizidu_shutdown_hub. At most one per process.
 *   zizidu_vav_t           owned by the hub; valid until zizidu_shutdown_hub.
 *                          Never freed by the caller.
 *   zizidu_event_t         a copy owned by zizidu_run; valid only during the
 *                          handler call that receives it.
 *   zizidu_string_t        owned by the caller: zizidu_string_free.
 *   zizidu_error_details_t owned by the caller: zizidu_free_error_details.
 *   zizidu_vibration_pattern_t owned by the caller:
 *                          zizidu_vibration_pattern_free.
 *   zizidu_training_dataset_t owned by the caller:
 *                          zizidu_training_dataset_free.
 *   zizidu_classifier_model_t owned by the caller:
 *                          zizidu_classifier_model_free.
 *
 * Threads
 *   zizidu_init_hub and zizidu_shutdown_hub must not overlap any other call
 *   that takes the hub or one of its armbands. zizidu_run is called by one
 *   thread at a time; its handler runs on that thread, with the hub's queue
 *   unlocked, so it may call any other entry point except zizidu_run and
 *   zizidu_shutdown_hub. Pairing calls, armband commands and the armband
 *   accessors may be called from any thread. The training gathering progress
 *   handler runs on the thread that called zizidu_training_dataset_gather_pose.
 */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include "hub/Event.h"
#include "hub/EventCodes.h"
#else
/* The same names as hub/EventCodes.h, in a form a C compiler takes (C has
 * no enums with a fixed underlying type before C23). */
typedef struct zizidu_vav* zizidu_vav_t;
typedef uint32_t zizidu_event_type_t;
enum {
    zizidu_event_paired = 0,
    zizidu_event_unpaired = 1,
    zizidu_event_connected = 2,
    zizidu_event_disconnected = 3,
    zizidu_event_arm_synced = 4,
    zizidu_event_arm_unsynced = 5,
    zizidu_event_orientation = 6,
    zizidu_event_pose = 7,
    zizidu_event_rssi = 8,
    zizidu_event_unlocked = 9,
    zizidu_event_locked = 10,
    zizidu_event_emg = 11,
    zizidu_event_battery_level = 12,
    zizidu_event_warmup_completed = 13
};
#define zizidu_event_feature_vector ((zizidu_event_type_t)0x80000000u)
#define zizidu_event_firmware_version_mismatch ((zizidu_event_type_t)0x80000001u)
#define zizidu_event_dongle_connected ((zizidu_event_type_t)0x80000002u)
#define zizidu_event_dongle_disconnected ((zizidu_event_type_t)0x80000003u)
#define zizidu_event_log_message ((zizidu_event_type_t)0x80000004u)
#define zizidu_event_motion_event ((zizidu_event_type_t)0x80000005u)
#define zizidu_event_sync_failed ((zizidu_event_type_t)0x80000006u)
#define zizidu_event_imu_calibration_result ((zizidu_event_type_t)0x80000007u)
#define zizidu_event_mpf ((zizidu_event_type_t)0x80000008u)
typedef struct zizidu_event zizidu_event_t;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Handles ----------------------------------------------------------- */

typedef struct zizidu_hub* zizidu_hub_t;
typedef struct zizidu_string* zizidu_string_t;
typedef struct zizidu_error_details* zizidu_error_details_t;
typedef struct zizidu_vibration_pattern* zizidu_vibration_pattern_t;
typedef struct zizidu_training_dataset* zizidu_training_dataset_t;
/* A trained classifier model: a block of exactly ZIZIDU_CLASSIFIER_MODEL_SIZE
 * bytes, sent to the armband unchanged. */
typedef uint8_t* zizidu_classifier_model_t;
#define ZIZIDU_CLASSIFIER_MODEL_SIZE 7696

/* ---- Results and error details ------------------------------------------ */

typedef int32_t zizidu_result_t;
enum {
    zizidu_success = 0,
    zizidu_error = 1,
    zizidu_error_invalid_argument = 2,
    zizidu_error_runtime = 3
};

/* The message; lives as long as the details object. details must not be NULL. */
const char* zizidu_error_cstring(zizidu_error_details_t details);
/* The kind: 1, 2 or 3, the result code that came with it. details must not be NULL. */
int32_t zizidu_error_kind(zizidu_error_details_t details);
/* NULL does nothing. */
void zizidu_free_error_details(zizidu_error_details_t details);

/* ---- Hub lifecycle and run ---------------------------------------------- */

enum {
    zizidu_locking_policy_none = 0,
    zizidu_locking_policy_standard = 1
};

/* Makes the process's one hub on the host the environment names
 * (VAV_CONNECT_MOCK_HOST, VAV_CONNECT_DONGLE_PORT, else the dongle searched
 * for by its USB identity). application_id may be NULL (empty identifier). */
zizidu_result_t zizidu_init_hub(zizidu_hub_t* out_hub, const char* application_id,
                                zizidu_error_details_t* out_error);
/* Destroys the hub and every armband handle it gave out. */
zizidu_result_t zizidu_shutdown_hub(zizidu_hub_t hub, zizidu_error_details_t* out_error);

/* Return 0 to go on; anything else ends zizidu_run at once. Runs on the
 * thread that called zizidu_run; `event` is valid only during the call. */
typedef int (*zizidu_handler_t)(void* user_data, const zizidu_event_t* event);

/* Hands each queued event to handler(user_data, event) on the calling
 * thread. duration_ms 0: waits for events without limit, until the handler
 * asks to stop. Otherwise returns once the queue is empty and duration_ms
 * have passed since the call began (measured on a monotonic clock). */
zizidu_result_t zizidu_run(zizidu_hub_t hub, uint32_t duration_ms, zizidu_handler_t handler,
                           void* user_data, zizidu_error_details_t* out_error);

/* Hands every event to handler(user_data, event) as soon as it is made, one
 * at a time and in order, instead of queueing it for zizidu_run, which must
 * not be called meanwhile; the handler's result is ignored. It runs on the
 * hub's own threads, one at a time: the dongle's reader for the events it
 * reads (so they cross no thread), the hub's worker for the rest. The
 * handler may call the hub's functions, and should return quickly: the
 * dongle is not read while it runs. NULL queues events again. Returns once no
 * call of the handler it replaces is under way; not to be called from inside
 * a handler. */
zizidu_result_t zizidu_deliver_events(zizidu_hub_t hub, zizidu_handler_t handler, void* user_data,
                                      zizidu_error_details_t* out_error);

/* Microseconds since 1970-01-01 00:00 UTC: the clock that stamps events. */
uint64_t zizidu_now(void);

/* ---- Pairing and hub settings ------------------------------------------- */

zizidu_result_t zizidu_pair_any(zizidu_hub_t hub, uint32_t count, zizidu_error_details_t* out_error);
zizidu_result_t zizidu_pair_by_mac_address(zizidu_hub_t hub, uint64_t mac_address,
                                           zizidu_error_details_t* out_error);
/* mac_addresses holds `count` addresses; it is copied before the call returns. */
zizidu_result_t zizidu_pair_by_mac_addresses(zizidu_hub_t hub, const uint64_t* mac_addresses, uint32_t count,
                                             zizidu_error_details_t* out_error);
zizidu_result_t zizidu_stop_pairing(zizidu_hub_t hub, zizidu_error_details_t* out_error);
zizidu_result_t zizidu_cancel_pairing_by_mac_address(zizidu_hub_t hub, uint64_t mac_address,
                                                     zizidu_error_details_t* out_error);
zizidu_result_t zizidu_unpair(zizidu_hub_t hub, zizidu_vav_t vav, zizidu_error_details_t* out_error);
zizidu_result_t zizidu_set_locking_policy(zizidu_hub_t hub, uint32_t locking_policy,
                                          zizidu_error_details_t* out_error);

/* The armband data streams, as bits of zizidu_set_delivered_streams. */
enum {
    zizidu_stream_imu = 1,            /* orientation, accelerometer, gyroscope */
    zizidu_stream_emg = 2,            /* EMG samples, and the MPF values on the same channel */
    zizidu_stream_feature_vector = 4,
    zizidu_stream_motion = 8,
    zizidu_stream_all = 15
};

/* Which data streams the hub delivers; the notifications of the others are
 * dropped where they arrive from the dongle, so that a stream nobody takes
 * costs no more than its reading. Events that carry state (pairing,
 * connection, arm sync, lock, pose, battery, RSSI, log) always come. The
 * armbands' stream modes are not changed. Starts as zizidu_stream_all. Any
 * thread. */
zizidu_result_t zizidu_set_delivered_streams(zizidu_hub_t hub, uint32_t streams,
                                             zizidu_error_details_t* out_error);

/* ---- Armband commands (any thread) -------------------------------------- */

zizidu_result_t zizidu_lock(zizidu_vav_t vav, zizidu_error_details_t* out_error);
zizidu_result_t zizidu_unlock(zizidu_vav_t vav, uint32_t unlock_type, zizidu_error_details_t* out_error);
zizidu_result_t zizidu_notify_user_action(zizidu_vav_t vav, uint32_t action_type,
                                          zizidu_error_details_t* out_error);
zizidu_result_t zizidu_deep_sleep(zizidu_vav_t vav, zizidu_error_details_t* out_error);
zizidu_result_t zizidu_request_battery_level(zizidu_vav_t vav, zizidu_error_details_t* out_error);
zizidu_result_t zizidu_request_rssi(zizidu_vav_t vav, zizidu_error_details_t* out_error);
zizidu_result_t zizidu_ping(zizidu_vav_t vav, uint32_t response, zizidu_error_details_t* out_error);
zizidu_result_t zizidu_set_classifier_mode(zizidu_vav_t vav, uint32_t mode, zizidu_error_details_t* out_error);
/* classifier_index is an 8-bit value; a larger one is refused with
 * "classifier_index is out of range" (2). */
zizidu_result_t zizidu_set_active_classifier(zizidu_vav_t vav, uint32_t classifier_type, uint32_t classifier_index,
                                             zizidu_error_details_t* out_error);
/* The EMG parameter is 200. */
zizidu_result_t zizidu_set_emg_mode(zizidu_vav_t vav, uint32_t mode, zizidu_error_details_t* out_error);
/* emg_parameter is a 16-bit value; a larger one is refused with
 * "emg_parameter is out of range" (2). */
zizidu_result_t zizidu_set_emg_mode_ex(zizidu_vav_t vav, uint32_t mode, uint32_t emg_parameter,
                                       zizidu_error_details_t* out_error);
/* The IMU parameter is 50. */
zizidu_result_t zizidu_set_imu_mode(zizidu_vav_t vav, uint32_t mode, zizidu_error_details_t* out_error);
zizidu_result_t zizidu_set_log_mode(zizidu_vav_t vav, uint32_t mode, zizidu_error_details_t* out_error);
zizidu_result_t zizidu_set_sleep_mode(zizidu_vav_t vav, uint32_t mode, zizidu_error_details_t* out_error);
/* name: at most 20 characters; copied before the call returns. */
zizidu_result_t zizidu_set_name(zizidu_vav_t vav, const char* name, zizidu_error_details_t* out_error);
/* maximum_length is a 16-bit value; a larger one is refused with
 * "maximum_length is out of range" (2). */
zizidu_result_t zizidu_trim_event_queue(zizidu_vav_t vav, uint32_t maximum_length,
                                        zizidu_error_details_t* out_error);
zizidu_result_t zizidu_vibrate(zizidu_vav_t vav, uint32_t vibration_type, zizidu_error_details_t* out_error);
zizidu_result_t zizidu_vibrate_pattern(zizidu_vav_t vav, zizidu_vibration_pattern_t pattern,
                                       zizidu_error_details_t* out_error);

/* ---- Vibration patterns -------------------------------------------------- */

zizidu_result_t zizidu_vibration_pattern_create(zizidu_vibration_pattern_t* out_pattern,
                                                zizidu_error_details_t* out_error);
/* At most 6 steps. */
zizidu_result_t zizidu_vibration_pattern_add_step(zizidu_vibration_pattern_t pattern, uint16_t duration,
                                                  uint8_t strength, zizidu_error_details_t* out_error);
/* NULL does nothing. */
void zizidu_vibration_pattern_free(zizidu_vibration_pattern_t pattern);

/* ---- Armband accessors (any thread; vav must be a live handle) ---------- */

/* The armband's name. The text stays valid until zizidu_shutdown_hub, even
 * when the name changes meanwhile (a later call gives the new name). */
const char* zizidu_vav_get_name(zizidu_vav_t vav);
/* Low byte: the active classifier type; high byte: its index. */
uint16_t zizidu_vav_get_classifier_type(zizidu_vav_t vav);
/* 65535 until the armband's info has been read at connect. */
uint32_t zizidu_vav_get_unlock_pose(zizidu_vav_t vav);
/* 1 when the armband holds a custom classifier. */
uint32_t zizidu_vav_get_status(zizidu_vav_t vav);
/* 48 bits used. */
uint64_t zizidu_vav_get_mac_address(zizidu_vav_t vav);

/* ---- MAC text ------------------------------------------------------------ */

/* "66-55-44-33-22-11" for 0x112233445566. The caller frees the string. */
zizidu_string_t zizidu_mac_address_to_string(uint64_t mac_address);
/* NULL or malformed text gives 0. */
uint64_t zizidu_string_to_mac_address(const char* text);
/* NULL gives NULL. The characters live as long as the string. */
const char* zizidu_string_c_str(zizidu_string_t string);
/* NULL does nothing. */
void zizidu_string_free(zizidu_string_t string);

/* ---- Event accessors (the handler's thread; no NULL checks) -------------
 * An index beyond a field's count gives 0. */

zizidu_event_type_t zizidu_event_get_type(const zizidu_event_t* event);
/* NULL for the dongle events. */
zizidu_vav_t zizidu_event_get_vav(const zizidu_event_t* event);
/* Microseconds since 1970-01-01 00:00 UTC. */
uint64_t zizidu_event_get_timestamp(const zizidu_event_t* event);
/* Events that carry an armband only. */
uint64_t zizidu_event_get_mac_address(const zizidu_event_t* event);
/* Events that carry an armband only. The armband's current name in a new
 * string, which the caller frees. */
zizidu_string_t zizidu_event_get_vav_name(const zizidu_event_t* event);
/* Index 0..3: major, minor, patch, hardware revision. */
uint16_t zizidu_event_get_firmware_version(const zizidu_event_t* event, uint32_t index);
uint16_t zizidu_event_get_needed_firmware_version(const zizidu_event_t* event, uint32_t index);
int32_t zizidu_event_get_arm(const zizidu_event_t* event);
uint32_t zizidu_event_get_x_direction(const zizidu_event_t* event);
float zizidu_event_get_rotation_on_arm(const zizidu_event_t* event);
uint32_t zizidu_event_get_warmup_state(const zizidu_event_t* event);
int32_t zizidu_event_get_pose(const zizidu_event_t* event);
int32_t zizidu_event_get_warmup_result(const zizidu_event_t* event);
int32_t zizidu_event_get_sync_result(const zizidu_event_t* event);
int32_t zizidu_event_get_motion_event(const zizidu_event_t* event);
uint8_t zizidu_event_get_motion_event_param1(const zizidu_event_t* event);
uint8_t zizidu_event_get_motion_event_param2(const zizidu_event_t* event);
/* Index 0..3 = x, y, z, w. */
float zizidu_event_get_orientation(const zizidu_event_t* event, uint32_t index);
/* Index 0..2 = x, y, z. */
float zizidu_event_get_accelerometer(const zizidu_event_t* event, uint32_t index);
float zizidu_event_get_gyroscope(const zizidu_event_t* event, uint32_t index);
int8_t zizidu_event_get_rssi(const zizidu_event_t* event);
uint8_t zizidu_event_get_battery_level(const zizidu_event_t* event);
/* Index 0..7. */
int8_t zizidu_event_get_emg(const zizidu_event_t* event, uint32_t index);
uint16_t zizidu_event_get_feature_vector(const zizidu_event_t* event, uint32_t index);
uint8_t zizidu_event_get_motion_artifact(const zizidu_event_t* event);
float zizidu_event_get_mpf(const zizidu_event_t* event, uint32_t index);
/* The fragment's text, NUL-terminated, at most 20 characters; points into
 * the event and lives as long as it. */
const char* zizidu_event_get_log_text(const zizidu_event_t* event);
/* Non-zero when the fragment ends a log message. */
uint8_t zizidu_event_get_log_final(const zizidu_event_t* event);

/* ---- Training ------------------------------------------------------------ */

/* Runs on the thread that gathers. progress goes up to 255. */
typedef void (*zizidu_training_progress_handler_t)(void* user_data, uint8_t intensity, uint32_t progress);

zizidu_result_t zizidu_training_dataset_create(zizidu_vav_t vav, zizidu_training_dataset_t* out_dataset,
                                               zizidu_error_details_t* out_error);
/* Blocks the calling thread while the pose is gathered (a few seconds). */
zizidu_result_t zizidu_training_dataset_gather_pose(zizidu_training_dataset_t dataset, uint32_t pose,
                                                    zizidu_training_progress_handler_t handler, void* user_data,
                                                    zizidu_error_details_t* out_error);
/* Stores a new model in *out_model; the caller frees it with
 * zizidu_classifier_model_free. */
zizidu_result_t zizidu_train_model(zizidu_training_dataset_t dataset, zizidu_classifier_model_t* out_model,
                                   zizidu_error_details_t* out_error);
/* Queues the model's frames and the end frame for the armband and returns.
 * The armband counts as holding a custom classifier only once the end
 * frame's write has completed. */
zizidu_result_t zizidu_upload_custom_classifier(zizidu_vav_t vav, uint32_t classifier_index,
                                                zizidu_classifier_model_t model, zizidu_error_details_t* out_error);
/* Called on the calling thread once the upload's frames are queued (or
 * queueing failed): from then on the call no longer touches `vav`, which may
 * go with its hub while the call waits. */
typedef void (*zizidu_upload_queued_t)(void* user_data);
/* As zizidu_upload_custom_classifier, then blocks the calling thread until
 * the armband has taken every frame. Fails with result 1 and the reason when
 * the link drops, a write fails, the hub goes, or no write of the upload
 * completes for `stall_timeout_ms` milliseconds (0: 10000). `queued` may be
 * null; when given, it is called exactly once, before the wait. */
zizidu_result_t zizidu_upload_custom_classifier_and_wait(zizidu_vav_t vav, uint32_t classifier_index,
                                                         zizidu_classifier_model_t model, uint32_t stall_timeout_ms,
                                                         zizidu_upload_queued_t queued, void* user_data,
                                                         zizidu_error_details_t* out_error);
/* name: at most 80 characters; value: at most 255. Both are copied. */
zizidu_result_t zizidu_training_data_add_metadata(zizidu_training_dataset_t data, const char* name,
                                                  const char* value, zizidu_error_details_t* out_error);
/* Posts the dataset's document in the background; returns at once. The
 * dataset may be freed as soon as the call returns. */
zizidu_result_t zizidu_send_training_data(zizidu_training_dataset_t data, zizidu_error_details_t* out_error);
/* NULL does nothing. */
void zizidu_training_dataset_free(zizidu_training_dataset_t dataset);
/* NULL does nothing. */
void zizidu_classifier_model_free(zizidu_classifier_model_t model);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ZIZIDU_H */
