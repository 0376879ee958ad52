#pragma once

#include "ble/ble11x/ConnectProcedureBase.h"
#include "ble/ble11x/IAsyncContext.h"
#include "ble/ble11x/IConnectDirectProcedure.h"
#include "ble/ble11x/IPacketDispatcher.h"
#include "ble/ble11x/IPacketHandler.h"
#include "ble/ble11x/IPacketSender.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace libble {
namespace ble11x {

// Connects to its targets one at a time with gap_connect_direct. With several
// targets each attempt lasts `attemptDuration`, then the dongle's attempt is
// ended and the next target gets its turn, round and round until every target
// is connected or stop() arrives. A single target is tried until it connects.
//
// A connect_direct that the dongle rejects (it may still be busy with an
// earlier procedure) ends the attempt with gap_end_procedure and is tried again
// after `retryDelay`, rather than waiting for a connection that cannot come.
class ConnectDirectProcedure : public ConnectProcedureBase<IConnectDirectProcedure>, public IPacketHandler {
public:
    using CompletionHandler = std::function<void()>;

    ConnectDirectProcedure(IPacketSender& sender, IPacketDispatcher& dispatcher, IAsyncContext& context,
        CompletionHandler completion, std::chrono::milliseconds attemptDuration = std::chrono::seconds(10),
        std::chrono::milliseconds retryDelay = std::chrono::seconds(1));
    ~ConnectDirectProcedure() override;

    ConnectDirectProcedure(const ConnectDirectProcedure&) = delete;
    ConnectDirectProcedure& operator=(const ConnectDirectProcedure&) = delete;

    void start(const std::vector<bd_addr>& targets) override;
    void stop() override;

    void onGapConnectDirectResponse(const ble_msg_gap_connect_direct_rsp_t& response) override;
    void onGapEndProcedureResponse(const ble_msg_gap_end_procedure_rsp_t& response) override;
    void onConnectionStatus(const ble_msg_connection_status_evt_t& status) override;

private:
    enum class State { Idle, Attempting, EndingAttempt, Done, WaitingToRetry };
    using Lock = std::unique_lock<std::mutex>;

    enum EventBit : unsigned {
        kResponseArrived = 1,
        kTargetStatusArrived = 2,
        kAttemptTimedOut = 4,
    };

    struct Attempt {
        std::vector<bd_addr> targets;
        std::size_t current = 0;
        std::unique_ptr<ITimer> timer;
        bool stopRequested = false;
        unsigned events = 0;
        // The dongle refused the connect_direct command.
        bool rejected = false;
    };

    void loopHead(Lock& lock, bool deferred);
    void makeAttempt();
    void resumeIfDecided(Lock& lock);
    void resume(Lock& lock);
    void removeCurrentTarget();
    void moveToNextTarget();
    void onAttemptTimer(const boost::system::error_code& error, const bd_addr& target);
    void onRetryTimer(const boost::system::error_code& error);
    void finish(Lock& lock, bool deferred);

    IPacketSender& sender_;
    IPacketDispatcher& dispatcher_;
    IAsyncContext& context_;
    const std::chrono::microseconds attemptDuration_;
    const std::chrono::microseconds retryDelay_;
    std::mutex mutex_;
    State state_ = State::Idle;
    CompletionHandler completionHandler_;
    std::unique_ptr<Attempt> attempt_;
    // Timer callbacks hold a weak reference: they do nothing once this
    // procedure is gone.
    std::shared_ptr<int> lifeToken_ = std::make_shared<int>(0);
};

} // namespace ble11x
} // namespace libble
