/*
 * Replaces the dongle's whitelist by a chain of requests in which each response triggers the next
 * step. start() sends the clear, its response sends the first append, and each accepted append
 * sends the following one until the list is used up. State, index and handlers are guarded by one
 * mutex, which is released before a handler is called.
 */
#include "ble/ble11x/SetWhitelistProcedure.h"

#include "ble/ble11x/BgapiMessageTable.h"

#include <cstdio>
#include <stdexcept>

namespace libble {
namespace ble11x {

namespace {

// The bytes from the last to the first, upper-case hex without leading zeros,
// joined by ":" (01 02 03 04 05 0A reads A:5:4:3:2:1).
std::string addressText(const bd_addr& address)
{
    std::string text;
    for (std::size_t i = address.size(); i-- > 0;) {
        // Two hex digits and the terminator fit; a zero byte prints as a single 0.
        char part[4];
        std::snprintf(part, sizeof part, "%X", address[i]);
        text += part;
        if (i != 0)
            text += ':';
    }
    return text;
}

} // namespace

SetWhitelistProcedure::SetWhitelistProcedure(IPacketSender& sender, IPacketDispatcher& dispatcher)
    : sender_(sender)
    , dispatcher_(dispatcher)
{
    dispatcher_.addHandler(this);
}

SetWhitelistProcedure::~SetWhitelistProcedure()
{
    dispatcher_.removeHandler(this);
}

void SetWhitelistProcedure::start(const std::vector<bd_addr>& addresses)
{
    Lock lock(mutex_);
    // Works once per object: nothing returns the state to Idle. The argument checks below throw
    // before anything changes, so a refused call can be repeated with another list.
    if (state_ != State::Idle)
        return;
    if (addresses.size() > kMaxAddresses)
        throw std::invalid_argument("Size of provided whitelist exceeds the allowed maximum.");
    if (addresses.empty())
        throw std::invalid_argument("Provided whitelist is empty.");
    addresses_ = addresses;
    index_ = 0;
    Packet clear;
    packMessage(clear, kSystemWhitelistClear);
    state_ = State::Clearing;
    sender_.send(clear);
}

void SetWhitelistProcedure::cancel()
{
    Lock lock(mutex_);
    // Sends nothing; the flag is looked at when the next response arrives, which then ends the
    // procedure.
    cancelled_ = true;
}

void SetWhitelistProcedure::setCompletionHandler(CompletionHandler handler)
{
    Lock lock(mutex_);
    completionHandler_ = std::move(handler);
}

void SetWhitelistProcedure::setErrorHandler(ErrorHandler handler)
{
    Lock lock(mutex_);
    errorHandler_ = std::move(handler);
}

void SetWhitelistProcedure::onSystemWhitelistClearResponse()
{
    Lock lock(mutex_);
    if (state_ != State::Clearing)
        return;
    if (cancelled_) {
        finish(lock);
        return;
    }
    state_ = State::Adding;
    sendAppend();
}

void SetWhitelistProcedure::onSystemWhitelistAppendResponse(const ble_msg_system_whitelist_append_rsp_t& response)
{
    Lock lock(mutex_);
    if (state_ != State::Adding)
        return;
    // Tested before the result, so after a cancel even a rejected append ends through the
    // completion handler.
    if (cancelled_) {
        finish(lock);
        return;
    }
    if (response.result != 0) {
        const std::string message = "Failed to add address " + addressText(addresses_[index_])
            + " to whitelist. [result: " + std::to_string(response.result) + "]";
        state_ = State::Done;
        dispatcher_.removeHandler(this);
        ErrorHandler handler = errorHandler_;
        lock.unlock();
        if (handler)
            handler(ErrorType::AppendFailed, message);
        return;
    }
    // Moves on only after acceptance, so index_ counts the addresses the dongle has confirmed.
    ++index_;
    if (index_ < addresses_.size())
        sendAppend();
    else
        finish(lock);
}

void SetWhitelistProcedure::sendAppend()
{
    // Call with mutex_ held and index_ inside the list.
    Packet append;
    packMessage(append, kSystemWhitelistAppend, addresses_[index_], 0);
    sender_.send(append);
}

void SetWhitelistProcedure::finish(Lock& lock)
{
    state_ = State::Done;
    dispatcher_.removeHandler(this);
    CompletionHandler handler = completionHandler_;
    // With three addresses, the third acceptance makes index_ 3 and reports true; a cancel noticed
    // at the second append's response leaves it at 1 and reports false.
    const bool allAdded = index_ >= addresses_.size();
    // The mutex is not recursive, so a handler calling cancel() or a setter would deadlock if it
    // were still held. The lock stays released on return.
    lock.unlock();
    if (handler)
        handler(allAdded);
}

} // namespace ble11x
} // namespace libble
