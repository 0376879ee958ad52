/*
 * Turns each message callback into one short line of text, so that tests can compare what was
 * dispatched, and in what order, with a list of strings. The callbacks funnel into record(), which
 * appends under a mutex and wakes waiters. A test on another thread calls waitForEntries() first
 * and then log(), since dispatching may still be under way when it looks.
 */
#pragma once

#include "ble/ble11x/IPacketHandler.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace libble {
namespace ble11x {
namespace test {

// Logs every operation it receives as "<message> <a telling field>", and lets
// a test wait for a number of entries.
class RecordingPacketHandler : public IPacketHandler {
public:
    void onGapScanResponse(const ble_msg_gap_scan_response_evt_t& m) override
    {
        // Logs just the last address byte and the data size: sender 1 to 6 with three data bytes
        // gives "scan_response 6 data 3". Differences in the other bytes don't show up in the log.
        record("scan_response " + std::to_string(m.sender[5]) + " data " + std::to_string(m.data.size()));
    }
    void onGapDiscoverResponse(const ble_msg_gap_discover_rsp_t& m) override { record("discover " + n(m.result)); }
    void onGapConnectDirectResponse(const ble_msg_gap_connect_direct_rsp_t& m) override
    {
        record("connect_direct " + n(m.result) + " " + n(m.connection_handle));
    }
    void onGapConnectSelectiveResponse(const ble_msg_gap_connect_selective_rsp_t& m) override
    {
        record("connect_selective " + n(m.result) + " " + n(m.connection_handle));
    }
    void onGapEndProcedureResponse(const ble_msg_gap_end_procedure_rsp_t& m) override
    {
        record("end_procedure " + n(m.result));
    }
    void onConnectionStatus(const ble_msg_connection_status_evt_t& m) override
    {
        record("status " + n(m.connection) + " flags " + n(m.flags));
    }
    void onConnectionDisconnected(const ble_msg_connection_disconnected_evt_t& m) override
    {
        record("disconnected " + n(m.connection) + " reason " + n(m.reason));
    }
    void onConnectionGetRssiResponse(const ble_msg_connection_get_rssi_rsp_t& m) override
    {
        // rssi is signed and so bypasses n(), whose unsigned parameter would turn -56 into a huge
        // positive number.
        record("get_rssi " + n(m.connection) + " " + std::to_string(m.rssi));
    }
    void onAttclientProcedureCompleted(const ble_msg_attclient_procedure_completed_evt_t& m) override
    {
        record("procedure_completed " + n(m.connection) + " " + n(m.result) + " " + n(m.chrhandle));
    }
    void onAttclientAttributeValue(const ble_msg_attclient_attribute_value_evt_t& m) override
    {
        record("attribute_value " + n(m.atthandle) + " data " + std::to_string(m.value.size()));
    }
    void onSystemHelloResponse() override { record("hello"); }
    void onSystemGetInfoResponse(const ble_msg_system_get_info_rsp_t& m) override
    {
        record("get_info " + n(m.major) + "." + n(m.minor) + "." + n(m.patch));
    }
    void onSystemGetConnectionsResponse(const ble_msg_system_get_connections_rsp_t& m) override
    {
        record("get_connections " + n(m.maxconn));
    }
    void onSystemWhitelistClearResponse() override { record("whitelist_clear"); }
    void onSystemWhitelistAppendResponse(const ble_msg_system_whitelist_append_rsp_t& m) override
    {
        record("whitelist_append " + n(m.result));
    }
    void onAttclientReadByHandleResponse(const ble_msg_attclient_read_by_handle_rsp_t& m) override
    {
        record("read_by_handle " + n(m.connection) + " " + n(m.result));
    }
    void onAttclientAttributeWriteResponse(const ble_msg_attclient_attribute_write_rsp_t& m) override
    {
        record("attribute_write " + n(m.connection) + " " + n(m.result));
    }

    // Returns a copy made under the lock, so the caller can inspect it while further entries
    // arrive.
    std::vector<std::string> log() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }

    // Whether `count` entries arrived within `timeout`.
    bool waitForEntries(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const
    {
        // The count is a minimum, and entries already present satisfy it at once. The predicate is
        // checked under the lock, so an entry added just before the wait is not missed; false
        // means the timeout ran out first.
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return log_.size() >= count; });
    }

private:
    // For fields that can't be negative; a negative value would wrap around.
    static std::string n(unsigned value) { return std::to_string(value); }

    void record(std::string entry)
    {
        {
            // The lock ends before the notification, so a woken waiter need not queue behind this
            // thread for the mutex.
            std::lock_guard<std::mutex> lock(mutex_);
            log_.push_back(std::move(entry));
        }
        changed_.notify_all();
    }

    // Mutable, like the condition variable, because the const readers must lock and wait too.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> log_;
};

} // namespace test
} // namespace ble11x
} // namespace libble
