/*
 * Drives the connection attempts as a state machine fed by dongle messages, a timer and stop(),
 * all serialized by mutex_. loopHead() either starts an attempt or finishes; during an attempt,
 * messages and the timer record their news in attempt_->events, and resume() acts once the outcome
 * is settled. A connected target leads straight back to loopHead(), while other outcomes send
 * gap_end_procedure, whose response picks what follows. finish() is the one exit: it unlocks
 * before reporting, so members must not be touched after it, and Done is never left, so an object
 * runs once.
 */
#include "ble/ble11x/ConnectDirectProcedure.h"

#include "ble/ble11x/BgapiMessageTable.h"

#include <boost/asio/error.hpp>

namespace libble {
namespace ble11x {

ConnectDirectProcedure::ConnectDirectProcedure(IPacketSender& sender, IPacketDispatcher& dispatcher,
    IAsyncContext& context, CompletionHandler completion, std::chrono::milliseconds attemptDuration,
    std::chrono::milliseconds retryDelay)
    : sender_(sender)
    , dispatcher_(dispatcher)
    , context_(context)
    , attemptDuration_(attemptDuration)
    , retryDelay_(retryDelay)
    , completionHandler_(std::move(completion))
{
}

ConnectDirectProcedure::~ConnectDirectProcedure()
{
    dispatcher_.removeHandler(this);
}

void ConnectDirectProcedure::start(const std::vector<bd_addr>& targets)
{
    Lock lock(mutex_);
    if (state_ != State::Idle)
        return;
    // Throws before anything has changed: the state stays Idle and no handler is registered, so
    // the owner can correct the parameters and call start() again.
    validateParameters();
    dispatcher_.addHandler(this);
    attempt_ = std::make_unique<Attempt>();
    attempt_->targets = targets;
    attempt_->timer = context_.createTimer();
    loopHead(lock, true);
}

void ConnectDirectProcedure::stop()
{
    Lock lock(mutex_);
    switch (state_) {
    case State::Idle:
        finish(lock, true);
        break;
    case State::Attempting:
        if (attempt_->stopRequested)
            break;
        attempt_->stopRequested = true;
        // The connect_direct response may still be outstanding. With stopRequested set, resume()
        // sends gap_end_procedure even for a target that has just connected, and the response to
        // that finishes the procedure.
        resume(lock);
        break;
    case State::EndingAttempt:
        attempt_->stopRequested = true;
        break;
    case State::WaitingToRetry:
        attempt_->stopRequested = true;
        attempt_->timer->cancel();
        finish(lock, true);
        break;
    case State::Done:
        break;
    }
}

void ConnectDirectProcedure::onGapConnectDirectResponse(const ble_msg_gap_connect_direct_rsp_t& response)
{
    Lock lock(mutex_);
    if (state_ != State::Attempting)
        return;
    attempt_->events |= kResponseArrived;
    if (response.result != 0) {
        // Nothing will connect on this attempt: end it now.
        attempt_->rejected = true;
        // Borrowing the time-out bit lets resumeIfDecided() go on at once (1 | 4 = 5), even for a
        // single target, which has no attempt timer.
        attempt_->events |= kAttemptTimedOut;
    }
    resumeIfDecided(lock);
}

void ConnectDirectProcedure::onConnectionStatus(const ble_msg_connection_status_evt_t& status)
{
    Lock lock(mutex_);
    if (!attempt_ || attempt_->targets.empty() || status.address != attempt_->targets[attempt_->current])
        return;
    switch (state_) {
    case State::Attempting:
        attempt_->events |= kTargetStatusArrived;
        resumeIfDecided(lock);
        break;
    case State::EndingAttempt:
        // It connected while its attempt was being ended: it must not be
        // tried again, or the procedure would never complete.
        attempt_->events |= kTargetStatusArrived;
        break;
    case State::WaitingToRetry:
        // The rejection has already moved current to the next target (the same one if it is
        // alone). Now that this target is connected, the loop goes on without waiting out the
        // delay.
        attempt_->timer->cancel();
        removeCurrentTarget();
        attempt_->events = 0;
        attempt_->rejected = false;
        loopHead(lock, false);
        break;
    case State::Idle:
    case State::Done:
        break;
    }
}

void ConnectDirectProcedure::onGapEndProcedureResponse(const ble_msg_gap_end_procedure_rsp_t&)
{
    Lock lock(mutex_);
    if (state_ != State::EndingAttempt)
        return;
    const bool retry = attempt_->rejected && !attempt_->stopRequested
        && !(attempt_->events & kTargetStatusArrived);
    // The connection wins when both bits are set: removal already brings the next target to
    // current, so moving on as well would skip one. After a stop with neither bit, current stays
    // and loopHead() finishes.
    if (attempt_->events & kTargetStatusArrived)
        removeCurrentTarget();
    else if (attempt_->events & kAttemptTimedOut)
        moveToNextTarget();
    attempt_->events = 0;
    attempt_->rejected = false;
    if (retry && !attempt_->targets.empty()) {
        state_ = State::WaitingToRetry;
        std::weak_ptr<int> alive = lifeToken_;
        attempt_->timer->expiresFromNow(retryDelay_);
        attempt_->timer->asyncWait([this, alive](const boost::system::error_code& error) {
            if (alive.lock())
                onRetryTimer(error);
        });
        return;
    }
    loopHead(lock, false);
}

void ConnectDirectProcedure::loopHead(Lock& lock, bool deferred)
{
    if (attempt_->targets.empty() || attempt_->stopRequested) {
        finish(lock, deferred);
        return;
    }
    makeAttempt();
}

void ConnectDirectProcedure::makeAttempt()
{
    state_ = State::Attempting;
    attempt_->events = 0;
    attempt_->rejected = false;
    const bd_addr target = attempt_->targets[attempt_->current];
    Packet connect;
    packMessage(connect, kGapConnectDirect, target, 0, minConnectionInterval(), maxConnectionInterval(),
        supervisionTimeout(), slaveLatency());
    sender_.send(connect);
    // Only with several targets must an attempt give way: with three targets and the default 10 s,
    // an unreachable one gets its turn about every 30 s.
    if (attempt_->targets.size() > 1) {
        std::weak_ptr<int> alive = lifeToken_;
        attempt_->timer->expiresFromNow(attemptDuration_);
        attempt_->timer->asyncWait([this, alive, target](const boost::system::error_code& error) {
            if (alive.lock())
                onAttemptTimer(error, target);
        });
    }
}

void ConnectDirectProcedure::resumeIfDecided(Lock& lock)
{
    const unsigned events = attempt_->events;
    // Status and time-out can come before the response and then wait in the bits: 2 or 4 alone
    // does nothing, 3 or 5 resumes. Apart from stop(), no further command goes out while the
    // response is outstanding.
    if ((events & kResponseArrived) && (events & (kTargetStatusArrived | kAttemptTimedOut)))
        resume(lock);
}

void ConnectDirectProcedure::resume(Lock& lock)
{
    attempt_->timer->cancel();
    const bool connected = (attempt_->events & kTargetStatusArrived) != 0;
    if (connected && !attempt_->stopRequested) {
        removeCurrentTarget();
        attempt_->events = 0;
        // Only message handlers get here (a stop request takes the branch
        // below), so a finish needs no deferring.
        loopHead(lock, false);
        return;
    }
    state_ = State::EndingAttempt;
    Packet end;
    packMessage(end, kGapEndProcedure);
    sender_.send(end);
}

void ConnectDirectProcedure::removeCurrentTarget()
{
    auto& targets = attempt_->targets;
    targets.erase(targets.begin() + static_cast<std::ptrdiff_t>(attempt_->current));
    // Erasing shifts later targets down, so current already names the next one: removing index 1
    // of 3 leaves the former third at 1. Removing index 2 leaves two targets, and 2 >= 2 wraps to
    // 0.
    if (attempt_->current >= targets.size())
        attempt_->current = 0;
}

void ConnectDirectProcedure::moveToNextTarget()
{
    attempt_->current = (attempt_->current + 1) % attempt_->targets.size();
}

void ConnectDirectProcedure::onAttemptTimer(const boost::system::error_code& error, const bd_addr& target)
{
    if (error == boost::asio::error::operation_aborted)
        return;
    Lock lock(mutex_);
    // An expiry may already be queued when cancel() is called and then arrives without an error.
    // Comparing state and target keeps it from timing out another target's attempt.
    if (state_ != State::Attempting || attempt_->targets.empty() || attempt_->targets[attempt_->current] != target)
        return;
    attempt_->events |= kAttemptTimedOut;
    resumeIfDecided(lock);
}

void ConnectDirectProcedure::onRetryTimer(const boost::system::error_code& error)
{
    if (error == boost::asio::error::operation_aborted)
        return;
    Lock lock(mutex_);
    if (state_ != State::WaitingToRetry)
        return;
    loopHead(lock, false);
}

void ConnectDirectProcedure::finish(Lock& lock, bool deferred)
{
    state_ = State::Done;
    dispatcher_.removeHandler(this);
    // The handler runs without the lock because it may call back into this procedure or destroy
    // it; the copy stays valid in both cases.
    CompletionHandler handler = completionHandler_;
    lock.unlock();
    if (!handler)
        return;
    if (deferred)
        context_.post(handler);
    else
        handler();
}

} // namespace ble11x
} // namespace libble
