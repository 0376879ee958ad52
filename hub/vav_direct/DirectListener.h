#pragma once

#include "hub/vav/FirmwareVersion.h"
#include "hub/vav/Vav.h"
#include "hub/zizidu.h"

#include <cstdint>
#include <string>

namespace vav_direct {

// A motion event: its type, then the two bytes that follow it.
struct MotionEvent {
    std::uint32_t type = 0;
    std::uint8_t param1 = 0;
    std::uint8_t param2 = 0;
};

struct SyncResult {
    std::uint32_t value = 0;
};

// Receives the extension events of a vav_direct::Hub (codes from
// 0x80000000). For each event the hub calls onOpaqueEvent first, then the
// typed callback. Every callback runs on the thread that runs the hub; the
// pointers it gets are valid only during the call (the Vav* as long as the
// hub).
class DirectListener {
public:
    virtual ~DirectListener() = default;

    // `values` points at eight channel values.
    virtual void onFeatureVectorData(vav::Vav* vav, std::uint64_t timestamp, const std::uint16_t* values,
                                     std::uint8_t motionArtifact)
    {
        (void)vav, (void)timestamp, (void)values, (void)motionArtifact;
    }
    // `values` points at eight values.
    virtual void onMpfData(vav::Vav* vav, std::uint64_t timestamp, const float* values)
    {
        (void)vav, (void)timestamp, (void)values;
    }
    virtual void onMotionEvent(vav::Vav* vav, std::uint64_t timestamp, MotionEvent motionEvent)
    {
        (void)vav, (void)timestamp, (void)motionEvent;
    }
    virtual void onSyncFailed(vav::Vav* vav, std::uint64_t timestamp, SyncResult syncResult)
    {
        (void)vav, (void)timestamp, (void)syncResult;
    }
    virtual void onFirmwareVersionMismatch(vav::Vav* vav, std::uint64_t timestamp, vav::FirmwareVersion have,
                                           vav::FirmwareVersion need)
    {
        (void)vav, (void)timestamp, (void)have, (void)need;
    }
    virtual void onHostConnected(std::uint64_t timestamp) { (void)timestamp; }
    virtual void onHostDisconnected(std::uint64_t timestamp) { (void)timestamp; }
    // A whole log message of one armband, assembled from its fragments; a
    // message longer than vav_direct::Hub::kMaxLogMessageLength characters
    // arrives in parts of that length.
    virtual void onLogMessage(vav::Vav* vav, std::uint64_t timestamp, const std::string& message)
    {
        (void)vav, (void)timestamp, (void)message;
    }
    virtual void onOpaqueEvent(const zizidu_event_t* event) { (void)event; }
};

} // namespace vav_direct
