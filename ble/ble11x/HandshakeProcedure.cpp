/*
 * Runs the start-up exchange as a chain: each response handler accepts its message in one state
 * only, sends the next command and moves the state on. The last stage gathers instead, ticking off
 * connection slots in whatever order the reports arrive. complete() and fail() end the run, after
 * which the Done state makes late messages harmless. There is no timer here, so a response that
 * never comes leaves the chain waiting.
 */
#include "ble/ble11x/HandshakeProcedure.h"

#include "ble/ble11x/BgapiMessageTable.h"

#include <algorithm>
#include <tuple>

namespace libble {
namespace ble11x {

HandshakeProcedure::HandshakeProcedure(IPacketSender& sender, IPacketDispatcher& dispatcher)
    : sender_(sender)
    , dispatcher_(dispatcher)
{
    dispatcher_.addHandler(this);
}

HandshakeProcedure::~HandshakeProcedure()
{
    dispatcher_.removeHandler(this);
}

void HandshakeProcedure::start()
{
    Lock lock(mutex_);
    // One run per object: a second call does nothing, even after a failure.
    if (state_ != State::Idle)
        return;
    Packet hello;
    packMessage(hello, kSystemHello);
    state_ = State::HelloSent;
    sender_.send(hello);
}

void HandshakeProcedure::setCompletionHandler(CompletionHandler handler)
{
    Lock lock(mutex_);
    completionHandler_ = std::move(handler);
}

void HandshakeProcedure::setErrorHandler(ErrorHandler handler)
{
    Lock lock(mutex_);
    errorHandler_ = std::move(handler);
}

void HandshakeProcedure::onSystemHelloResponse()
{
    Lock lock(mutex_);
    if (state_ != State::HelloSent)
        return;
    Packet getInfo;
    packMessage(getInfo, kSystemGetInfo);
    state_ = State::InfoRequested;
    sender_.send(getInfo);
}

void HandshakeProcedure::onSystemGetInfoResponse(const ble_msg_system_get_info_rsp_t& info)
{
    Lock lock(mutex_);
    if (state_ != State::InfoRequested)
        return;
    // Tuples compare from left to right, so a later field counts only when the earlier ones are
    // equal. 1.1.9 is refused because minor 1 is below 2, while 1.3.0 passes although its patch is
    // below 1.
    if (std::make_tuple(info.major, info.minor, info.patch)
        < std::make_tuple(kMinimumMajor, kMinimumMinor, kMinimumPatch)) {
        fail(lock, ErrorType::FirmwareTooOld,
            "Firmware version is " + std::to_string(info.major) + "." + std::to_string(info.minor) + "."
                + std::to_string(info.patch) + ", minimum required version is " + std::to_string(kMinimumMajor)
                + "." + std::to_string(kMinimumMinor) + "." + std::to_string(kMinimumPatch) + ".");
        return;
    }
    // Stops a scan or connect attempt left running by an earlier user.
    Packet endProcedure;
    packMessage(endProcedure, kGapEndProcedure);
    state_ = State::EndingProcedure;
    sender_.send(endProcedure);
}

void HandshakeProcedure::onGapEndProcedureResponse(const ble_msg_gap_end_procedure_rsp_t& response)
{
    Lock lock(mutex_);
    if (state_ != State::EndingProcedure)
        return;
    // A wrong-state result is accepted like success, so the chain goes on to the connections.
    if (response.result != 0 && response.result != kResultWrongState) {
        fail(lock, ErrorType::EndProcedureFailed,
            "Unable to turn off discovery, received result: " + std::to_string(response.result));
        return;
    }
    Packet getConnections;
    packMessage(getConnections, kSystemGetConnections);
    state_ = State::ConnectionsRequested;
    sender_.send(getConnections);
}

void HandshakeProcedure::onSystemGetConnectionsResponse(const ble_msg_system_get_connections_rsp_t& response)
{
    Lock lock(mutex_);
    if (state_ != State::ConnectionsRequested)
        return;
    // The dongle now sends one connection status per slot. With no slots
    // nothing follows; the owner's start-up time-out ends that attempt.
    slots_.assign(response.maxconn, false);
    state_ = State::ClosingConnections;
}

void HandshakeProcedure::onConnectionStatus(const ble_msg_connection_status_evt_t& status)
{
    Lock lock(mutex_);
    // The slot number comes from the dongle and is used as an index, so it is checked here. With
    // maxconn 3, slots 0 to 2 are accepted and a report for 3 is ignored.
    if (state_ != State::ClosingConnections || status.connection >= slots_.size())
        return;
    // Sending the disconnect does not free the slot. It stays false until the disconnected event,
    // or a later status without the connected flag, arrives for it.
    if (status.flags & kFlagConnected) {
        Packet disconnect;
        packMessage(disconnect, kConnectionDisconnect, status.connection);
        sender_.send(disconnect);
        return;
    }
    markSlotFree(lock, status.connection);
}

void HandshakeProcedure::onConnectionDisconnected(const ble_msg_connection_disconnected_evt_t& event)
{
    Lock lock(mutex_);
    if (state_ != State::ClosingConnections || event.connection >= slots_.size())
        return;
    markSlotFree(lock, event.connection);
}

// The caller has checked the index and must not use members after this returns, since complete()
// may have released the lock. With three slots and slot 1 connected, the statuses for 0 and 2
// leave one flag false, and the disconnection of slot 1 then completes with a count of 3. Marking
// a slot twice changes nothing.
void HandshakeProcedure::markSlotFree(Lock& lock, std::uint8_t connection)
{
    slots_[connection] = true;
    if (std::all_of(slots_.begin(), slots_.end(), [](bool free) { return free; }))
        complete(lock);
}

void HandshakeProcedure::complete(Lock& lock)
{
    state_ = State::Done;
    dispatcher_.removeHandler(this);
    CompletionHandler handler = completionHandler_;
    // Handler and count are copied while the lock is held, because the handler may destroy this
    // object.
    const int slotCount = static_cast<int>(slots_.size());
    lock.unlock();
    if (handler)
        handler(slotCount);
}

// Releases the caller's lock before the handler runs, so callers return straight afterwards.
void HandshakeProcedure::fail(Lock& lock, ErrorType type, const std::string& message)
{
    state_ = State::Done;
    dispatcher_.removeHandler(this);
    ErrorHandler handler = errorHandler_;
    lock.unlock();
    if (handler)
        handler(type, message);
}

} // namespace ble11x
} // namespace libble
