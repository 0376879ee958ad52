/*
 * Connects a set of devices through the dongle's whitelist as a one-shot state machine. start()
 * hands the targets to a whitelist procedure, whose success leads to connectNext(); from there the
 * command's response and the connection statuses move the state, and each new connection or
 * tolerated failure comes back to connectNext(). A stop() during a running step leaves a request
 * that the next awaited response carries out. finish() and fail() are the two exits: both set Done
 * and unlock before calling a handler, so at most one report is made and members must not be
 * touched afterwards.
 */
#include "ble/ble11x/ConnectSelectiveProcedure.h"

#include "ble/ble11x/BgapiMessageTable.h"

#include <algorithm>

namespace libble {
namespace ble11x {

namespace {
// Connected and connection completed: a new connection, not an update of one.
constexpr std::uint8_t kFlagsNewConnection = 0x05;
// Failed attempts in a row before the procedure gives up and reports it.
constexpr int kMaxFailedAttempts = 3;
} // namespace

ConnectSelectiveProcedure::ConnectSelectiveProcedure(IPacketSender& sender, IPacketDispatcher& dispatcher,
    IProcedureFactory& factory, IAsyncContext& context)
    : sender_(sender)
    , dispatcher_(dispatcher)
    , factory_(factory)
    , context_(context)
{
    // Messages can arrive before start() too; the state or flag check at the top of each message
    // handler turns them away.
    dispatcher_.addHandler(this);
}

ConnectSelectiveProcedure::~ConnectSelectiveProcedure()
{
    dispatcher_.removeHandler(this);
}

void ConnectSelectiveProcedure::start(const std::vector<bd_addr>& targets)
{
    Lock lock(mutex_);
    if (state_ != State::Idle)
        return;
    // Throws to the caller with the state still Idle, unlike the steps in the try block, whose
    // exceptions become a posted error report.
    validateParameters();
    targets_ = targets;
    state_ = State::WritingWhitelist;
    try {
        whitelist_ = factory_.createSetWhitelistProcedure();
        std::weak_ptr<int> alive = lifeToken_;
        whitelist_->setCompletionHandler([this, alive](bool) {
            if (alive.lock())
                onWhitelistWritten();
        });
        whitelist_->setErrorHandler([this, alive](ISetWhitelistProcedure::ErrorType, const std::string& message) {
            if (alive.lock())
                onWhitelistFailed(message);
        });
        // mutex_ is held here and both callbacks lock it, so the whitelist procedure has to report
        // later, not from inside its start(). The same goes for its cancel() in stop().
        whitelist_->start(targets_);
    } catch (const std::exception& error) {
        whitelist_.reset();
        fail(lock, ErrorType::StepFailed, error.what(), true);
    }
}

void ConnectSelectiveProcedure::stop()
{
    Lock lock(mutex_);
    if (stopRequested_ || state_ == State::Done)
        return;
    stopRequested_ = true;
    switch (state_) {
    case State::Idle:
        finish(lock, true);
        break;
    case State::WritingWhitelist:
        // Its end (completion after the next whitelist response) finishes us.
        whitelist_->cancel();
        break;
    case State::Connecting:
        sendEndProcedure();
        break;
    case State::CommandSent: // the connect_selective response decides
    case State::Done:
        break;
    }
}

void ConnectSelectiveProcedure::setCompletionHandler(CompletionHandler handler)
{
    Lock lock(mutex_);
    completionHandler_ = std::move(handler);
}

void ConnectSelectiveProcedure::setErrorHandler(ErrorHandler handler)
{
    Lock lock(mutex_);
    errorHandler_ = std::move(handler);
}

void ConnectSelectiveProcedure::onWhitelistWritten()
{
    Lock lock(mutex_);
    if (state_ != State::WritingWhitelist)
        return;
    // Called from the whitelist procedure's own report, its last action:
    // destroying it here is allowed.
    whitelist_.reset();
    // A stop during the whitelist write ends here, before any connect command has been sent.
    if (stopRequested_) {
        finish(lock, false);
        return;
    }
    connectNext(lock);
}

void ConnectSelectiveProcedure::onWhitelistFailed(const std::string& message)
{
    Lock lock(mutex_);
    if (state_ != State::WritingWhitelist)
        return;
    whitelist_.reset();
    fail(lock, ErrorType::WhitelistFailed, message, false);
}

void ConnectSelectiveProcedure::onGapConnectSelectiveResponse(const ble_msg_gap_connect_selective_rsp_t& response)
{
    Lock lock(mutex_);
    if (state_ != State::CommandSent || endProcedureSent_)
        return;
    if (response.result == 0) {
        // stop() came while this response was outstanding. The command has now been accepted, so
        // it must be ended, and the end_procedure response will finish the procedure.
        if (stopRequested_)
            sendEndProcedure();
        else
            state_ = State::Connecting;
        return;
    }
    // A rejected command leaves nothing running, so a stop that waited for this response completes
    // normally instead of reporting an error.
    if (stopRequested_)
        finish(lock, false);
    else
        fail(lock, ErrorType::ConnectRejected, "Connect Selective Response: " + std::to_string(response.result), false);
}

void ConnectSelectiveProcedure::onGapEndProcedureResponse(const ble_msg_gap_end_procedure_rsp_t& response)
{
    Lock lock(mutex_);
    if (state_ == State::Done || !endProcedureSent_)
        return;
    // The selective connect ends by itself with each connection, so end_procedure can find nothing
    // left to end; kResultWrongState therefore counts as stopped.
    if (response.result == 0 || response.result == kResultWrongState)
        finish(lock, false);
    else
        fail(lock, ErrorType::StopFailed,
            "Failed to stop connect selective. [result: " + std::to_string(response.result) + "]", false);
}

void ConnectSelectiveProcedure::onConnectionStatus(const ble_msg_connection_status_evt_t& status)
{
    Lock lock(mutex_);
    // While stopping only the end_procedure response ends the procedure, so
    // that response cannot reach whoever runs next.
    if (state_ != State::Connecting || stopRequested_)
        return;
    const bool target = std::find(targets_.begin(), targets_.end(), status.address) != targets_.end();
    if (!(status.flags & kFlagConnected)) {
        // A failed attempt ends the dongle's procedure: without a new command
        // nothing more would happen. The target stays wanted.
        if (!target)
            return;
        // Failures 1 and 2 send the command again, the third in a row gives up. Failure, failure,
        // connection, failure leaves the count at 1.
        if (++failedAttempts_ >= kMaxFailedAttempts) {
            fail(lock, ErrorType::StepFailed,
                "Connect Selective: " + std::to_string(failedAttempts_) + " connection attempts failed", false);
            return;
        }
        connectNext(lock);
        return;
    }
    // Parameter or encryption updates of existing connections (connected flag
    // without "completed") are no new connection.
    if ((status.flags & kFlagsNewConnection) != kFlagsNewConnection)
        return;
    // A new connection to an address outside the list gets here too: it erases nothing, but the
    // dongle's procedure has ended with it, so the command must still be sent again. A target
    // listed twice loses both entries.
    failedAttempts_ = 0;
    targets_.erase(std::remove(targets_.begin(), targets_.end(), status.address), targets_.end());
    connectNext(lock);
}

void ConnectSelectiveProcedure::connectNext(Lock& lock)
{
    if (targets_.empty()) {
        finish(lock, false);
        return;
    }
    Packet connect;
    // No address is passed: the dongle picks from the whitelist, which this procedure writes once
    // and does not shrink as targets connect.
    packMessage(connect, kGapConnectSelective, minConnectionInterval(), maxConnectionInterval(),
        supervisionTimeout(), slaveLatency());
    state_ = State::CommandSent;
    sender_.send(connect);
}

void ConnectSelectiveProcedure::sendEndProcedure()
{
    Packet end;
    packMessage(end, kGapEndProcedure);
    endProcedureSent_ = true;
    sender_.send(end);
}

void ConnectSelectiveProcedure::finish(Lock& lock, bool deferred)
{
    state_ = State::Done;
    dispatcher_.removeHandler(this);
    CompletionHandler handler = completionHandler_;
    // Read before the unlock, after which this object may be destroyed or changed. It is false
    // when a stop leaves targets over, such as one of three still unconnected.
    const bool allConnected = targets_.empty();
    lock.unlock();
    if (!handler)
        return;
    if (deferred)
        context_.post([handler, allConnected] { handler(allConnected); });
    else
        handler(allConnected);
}

void ConnectSelectiveProcedure::fail(Lock& lock, ErrorType type, const std::string& message, bool deferred)
{
    state_ = State::Done;
    dispatcher_.removeHandler(this);
    // An error replaces the completion report: the completion handler is not called as well.
    ErrorHandler handler = errorHandler_;
    lock.unlock();
    if (!handler)
        return;
    if (deferred)
        context_.post([handler, type, message] { handler(type, message); });
    else
        handler(type, message);
}

} // namespace ble11x
} // namespace libble
