#pragma once

#include "ble/ble11x/Packet.h"

namespace libble {
namespace ble11x {

// Receives decoded dongle messages on the I/O thread. Every operation does
// nothing unless overridden. The records are valid for the duration of the call.
class IPacketHandler {
public:
    virtual ~IPacketHandler() = default;

    virtual void onGapScanResponse(const ble_msg_gap_scan_response_evt_t&) {}
    virtual void onGapDiscoverResponse(const ble_msg_gap_discover_rsp_t&) {}
    virtual void onGapConnectDirectResponse(const ble_msg_gap_connect_direct_rsp_t&) {}
    virtual void onGapConnectSelectiveResponse(const ble_msg_gap_connect_selective_rsp_t&) {}
    virtual void onGapEndProcedureResponse(const ble_msg_gap_end_procedure_rsp_t&) {}
    virtual void onConnectionStatus(const ble_msg_connection_status_evt_t&) {}
    virtual void onConnectionDisconnected(const ble_msg_connection_disconnected_evt_t&) {}
    virtual void onConnectionGetRssiResponse(const ble_msg_connection_get_rssi_rsp_t&) {}
    virtual void onAttclientProcedureCompleted(const ble_msg_attclient_procedure_completed_evt_t&) {}
    virtual void onAttclientAttributeValue(const ble_msg_attclient_attribute_value_evt_t&) {}
    virtual void onSystemHelloResponse() {}
    virtual void onSystemGetInfoResponse(const ble_msg_system_get_info_rsp_t&) {}
    virtual void onSystemGetConnectionsResponse(const ble_msg_system_get_connections_rsp_t&) {}
    virtual void onSystemWhitelistClearResponse() {}
    virtual void onSystemWhitelistAppendResponse(const ble_msg_system_whitelist_append_rsp_t&) {}
    // The dongle's answers to a read or write request: a non-zero result means
    // the request was refused and no completion event will follow.
    virtual void onAttclientReadByHandleResponse(const ble_msg_attclient_read_by_handle_rsp_t&) {}
    virtual void onAttclientAttributeWriteResponse(const ble_msg_attclient_attribute_write_rsp_t&) {}
};

} // namespace ble11x
} // namespace libble
