/*
 * Declares a single-use procedure that listens to the dispatcher from construction until it
 * finishes, fails or is destroyed. Its outcome goes to one of two handlers: completion, with a
 * flag telling whether every address was added, or error, for a rejected append.
 */
#pragma once

#include "ble/ble11x/IPacketDispatcher.h"
#include "ble/ble11x/IPacketHandler.h"
#include "ble/ble11x/IPacketSender.h"
#include "ble/ble11x/ISetWhitelistProcedure.h"

#include <mutex>

namespace libble {
namespace ble11x {

// whitelist_clear, then one whitelist_append per address; stops at the first
// rejected address.
class SetWhitelistProcedure : public ISetWhitelistProcedure, public IPacketHandler {
public:
    SetWhitelistProcedure(IPacketSender& sender, IPacketDispatcher& dispatcher);
    ~SetWhitelistProcedure() override;

    SetWhitelistProcedure(const SetWhitelistProcedure&) = delete;
    SetWhitelistProcedure& operator=(const SetWhitelistProcedure&) = delete;

    void start(const std::vector<bd_addr>& addresses) override;
    void cancel() override;
    void setCompletionHandler(CompletionHandler handler) override;
    void setErrorHandler(ErrorHandler handler) override;

    void onSystemWhitelistClearResponse() override;
    void onSystemWhitelistAppendResponse(const ble_msg_system_whitelist_append_rsp_t& response) override;

private:
    enum class State { Idle, Clearing, Adding, Done };
    using Lock = std::unique_lock<std::mutex>;

    void sendAppend();
    void finish(Lock& lock);

    // Held by reference and the dispatcher is used again in the destructor, so both must outlive
    // this object.
    IPacketSender& sender_;
    IPacketDispatcher& dispatcher_;
    std::mutex mutex_;
    State state_ = State::Idle;
    // Never reset; set before start(), it still lets the clear go out and ends the procedure at
    // its response.
    bool cancelled_ = false;
    std::vector<bd_addr> addresses_;
    // The address whose append is awaiting its response while in Adding.
    std::size_t index_ = 0;
    CompletionHandler completionHandler_;
    ErrorHandler errorHandler_;
};

} // namespace ble11x
} // namespace libble
