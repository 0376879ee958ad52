#pragma once

#include <stdint.h>

// Names the hub's C interface shares with the event record. Kept free of
// C++ library types so that the interface header can include it.

// An armband handle: the hub's session for one armband. Opaque to callers;
// owned by the hub and valid for the hub's lifetime.
typedef struct zizidu_vav* zizidu_vav_t;

// Event type codes. The extension codes from 0x80000000 read as negative
// numbers when taken as signed 32-bit values.
enum zizidu_event_type_t : uint32_t {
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
    zizidu_event_warmup_completed = 13,
    zizidu_event_feature_vector = 0x80000000u,
    zizidu_event_firmware_version_mismatch = 0x80000001u,
    zizidu_event_dongle_connected = 0x80000002u,
    zizidu_event_dongle_disconnected = 0x80000003u,
    zizidu_event_log_message = 0x80000004u,
    zizidu_event_motion_event = 0x80000005u,
    zizidu_event_sync_failed = 0x80000006u,
    zizidu_event_imu_calibration_result = 0x80000007u,
    zizidu_event_mpf = 0x80000008u,
};

// Pose codes, the values of vav::Pose.
enum zizidu_pose_t : uint32_t {
    zizidu_pose_rest = 0,
    zizidu_pose_fist = 1,
    zizidu_pose_wave_in = 2,
    zizidu_pose_wave_out = 3,
    zizidu_pose_fingers_spread = 4,
    zizidu_pose_double_tap = 5,
    zizidu_pose_unknown = 0xFFFF,
};
