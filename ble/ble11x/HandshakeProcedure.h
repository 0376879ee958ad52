#pragma once

#include "ble/ble11x/IHandshakeProcedure.h"
#include "ble/ble11x/IPacketDispatcher.h"
#include "ble/ble11x/IPacketHandler.h"
#include "ble/ble11x/IPacketSender.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace libble {
namespace ble11x {

// hello -> get_info (firmware at least 1.2.1) -> end_procedure -> get_connections
// -> one connection status per slot, disconnecting the live ones; completes with
// the slot count once every slot is known to be free.
class HandshakeProcedure : public IHandshakeProcedure, public IPacketHandler {
public:
    HandshakeProcedure(IPacketSender& sender, IPacketDispatcher& dispatcher);
    ~HandshakeProcedure() override;

    HandshakeProcedure(const HandshakeProcedure&) = delete;
    HandshakeProcedure& operator=(const HandshakeProcedure&) = delete;

    void start() override;
    void setCompletionHandler(CompletionHandler handler) override;
    void setErrorHandler(ErrorHandler handler) override;

    void onSystemHelloResponse() override;
    void onSystemGetInfoResponse(const ble_msg_system_get_info_rsp_t& info) override;
    void onGapEndProcedureResponse(const ble_msg_gap_end_procedure_rsp_t& response) override;
    void onSystemGetConnectionsResponse(const ble_msg_system_get_connections_rsp_t& response) override;
    void onConnectionStatus(const ble_msg_connection_status_evt_t& status) override;
    void onConnectionDisconnected(const ble_msg_connection_disconnected_evt_t& event) override;

private:
    enum class State {
        Idle,
        HelloSent,
        InfoRequested,
        EndingProcedure,
        ConnectionsRequested,
        ClosingConnections,
        Done,
    };
    using Lock = std::unique_lock<std::mutex>;

    static constexpr std::uint16_t kMinimumMajor = 1;
    static constexpr std::uint16_t kMinimumMinor = 2;
    static constexpr std::uint16_t kMinimumPatch = 1;

    void markSlotFree(Lock& lock, std::uint8_t connection);
    void complete(Lock& lock);
    void fail(Lock& lock, ErrorType type, const std::string& message);

    IPacketSender& sender_;
    IPacketDispatcher& dispatcher_;
    std::mutex mutex_;
    State state_ = State::Idle;
    CompletionHandler completionHandler_;
    ErrorHandler errorHandler_;
    // One flag per connection slot: set once the slot is known to be free.
    std::vector<bool> slots_;
};

} // namespace ble11x
} // namespace libble
