#pragma once

#include "ble/ble11x/IAsyncContext.h"
#include "ble/ble11x/IDiscoveryProcedure.h"
#include "ble/ble11x/IPacketDispatcher.h"
#include "ble/ble11x/IPacketHandler.h"
#include "ble/ble11x/IPacketSender.h"

#include <mutex>

namespace libble {
namespace ble11x {

// gap_discover (generic mode), then one report per advertising packet that
// holds an incomplete list of 128-bit service UUIDs (AD type 0x06) whose first
// UUID passes the filter. A stop always ends the dongle's scan with
// gap_end_procedure and finishes on its response, so neither a running scan
// nor a stray response is left to whatever runs next.
class DiscoveryProcedure : public IDiscoveryProcedure, public IPacketHandler {
public:
    DiscoveryProcedure(IPacketSender& sender, IPacketDispatcher& dispatcher, IAsyncContext& context);
    ~DiscoveryProcedure() override;

    DiscoveryProcedure(const DiscoveryProcedure&) = delete;
    DiscoveryProcedure& operator=(const DiscoveryProcedure&) = delete;

    void start(const std::vector<ServiceUuid>& filter) override;
    void stop() override;
    void setCompletionHandler(CompletionHandler handler) override;
    void setErrorHandler(ErrorHandler handler) override;
    void setScanResultHandler(ScanResultHandler handler) override;

    void onGapScanResponse(const ble_msg_gap_scan_response_evt_t& response) override;
    void onGapDiscoverResponse(const ble_msg_gap_discover_rsp_t& response) override;
    void onGapEndProcedureResponse(const ble_msg_gap_end_procedure_rsp_t& response) override;

private:
    enum class State { Idle, Starting, Scanning, Done };
    using Lock = std::unique_lock<std::mutex>;

    bool passesFilter(const ServiceUuid& uuid) const;
    void sendEndProcedure();
    void finish(Lock& lock, bool deferred);
    void fail(Lock& lock, ErrorType type, const std::string& message);

    IPacketSender& sender_;
    IPacketDispatcher& dispatcher_;
    IAsyncContext& context_;
    std::vector<ServiceUuid> filter_;
    std::mutex mutex_;
    bool stopRequested_ = false;
    bool endProcedureSent_ = false;
    State state_ = State::Idle;
    CompletionHandler completionHandler_;
    ErrorHandler errorHandler_;
    ScanResultHandler scanResultHandler_;
};

} // namespace ble11x
} // namespace libble
