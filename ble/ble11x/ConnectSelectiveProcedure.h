#pragma once

#include "ble/ble11x/ConnectProcedureBase.h"
#include "ble/ble11x/IAsyncContext.h"
#include "ble/ble11x/IConnectSelectiveProcedure.h"
#include "ble/ble11x/IPacketDispatcher.h"
#include "ble/ble11x/IPacketHandler.h"
#include "ble/ble11x/IPacketSender.h"
#include "ble/ble11x/IProcedureFactory.h"

#include <memory>
#include <mutex>

namespace libble {
namespace ble11x {

// Writes the targets into the whitelist, then sends gap_connect_selective
// again after each new connection (the dongle's selective connect ends with
// every connection it makes) until no target is left.
//
// Reports never come from inside start() or stop(): those post theirs to the
// context, so that the owner never sees a callback while it holds its lock.
class ConnectSelectiveProcedure : public ConnectProcedureBase<IConnectSelectiveProcedure>, public IPacketHandler {
public:
    ConnectSelectiveProcedure(IPacketSender& sender, IPacketDispatcher& dispatcher, IProcedureFactory& factory,
        IAsyncContext& context);
    ~ConnectSelectiveProcedure() override;

    ConnectSelectiveProcedure(const ConnectSelectiveProcedure&) = delete;
    ConnectSelectiveProcedure& operator=(const ConnectSelectiveProcedure&) = delete;

    void start(const std::vector<bd_addr>& targets) override;
    void stop() override;
    void setCompletionHandler(CompletionHandler handler) override;
    void setErrorHandler(ErrorHandler handler) override;

    void onGapConnectSelectiveResponse(const ble_msg_gap_connect_selective_rsp_t& response) override;
    void onGapEndProcedureResponse(const ble_msg_gap_end_procedure_rsp_t& response) override;
    void onConnectionStatus(const ble_msg_connection_status_evt_t& status) override;

private:
    enum class State { Idle, WritingWhitelist, CommandSent, Connecting, Done };
    using Lock = std::unique_lock<std::mutex>;

    void onWhitelistWritten();
    void onWhitelistFailed(const std::string& message);
    // Sends gap_connect_selective while targets remain, else finishes.
    void connectNext(Lock& lock);
    void sendEndProcedure();
    // `deferred`: called from start()/stop(), so the report is posted.
    void finish(Lock& lock, bool deferred);
    void fail(Lock& lock, ErrorType type, const std::string& message, bool deferred);

    IPacketSender& sender_;
    IPacketDispatcher& dispatcher_;
    IProcedureFactory& factory_;
    IAsyncContext& context_;
    std::mutex mutex_;
    State state_ = State::Idle;
    bool stopRequested_ = false;
    // Set once this procedure sent gap_end_procedure: only then is an
    // end_procedure response its own.
    bool endProcedureSent_ = false;
    int failedAttempts_ = 0; // in a row, since the last connection
    std::unique_ptr<ISetWhitelistProcedure> whitelist_;
    std::vector<bd_addr> targets_;
    CompletionHandler completionHandler_;
    ErrorHandler errorHandler_;
    // Whitelist callbacks hold a weak reference: they do nothing once this
    // procedure is gone.
    std::shared_ptr<int> lifeToken_ = std::make_shared<int>(0);
};

} // namespace ble11x
} // namespace libble
