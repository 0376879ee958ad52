/*
 * Drives a single scan as a one-way state machine that the dongle's responses move forward.
 * start() sends the discover command, its response opens the scan, and scan events then go through
 * the filter to the result handler until the end-procedure response closes it. finish() and fail()
 * are the two exits: both set Done, unregister from the dispatcher and call the owner with mutex_
 * released. Nothing leads back to Idle, so another scan needs a new object.
 */
#include "ble/ble11x/DiscoveryProcedure.h"

#include "ble/ble11x/BgapiMessageTable.h"

#include <algorithm>

namespace libble {
namespace ble11x {

namespace {
constexpr std::uint8_t kDiscoverGeneric = 1;
constexpr std::uint8_t kAdIncomplete128BitUuids = 0x06;
constexpr std::size_t kUuidElementMinLength = 17; // type byte + 16 UUID bytes
} // namespace

DiscoveryProcedure::DiscoveryProcedure(IPacketSender& sender, IPacketDispatcher& dispatcher, IAsyncContext& context)
    : sender_(sender)
    , dispatcher_(dispatcher)
    , context_(context)
{
    dispatcher_.addHandler(this);
}

DiscoveryProcedure::~DiscoveryProcedure()
{
    dispatcher_.removeHandler(this);
}

void DiscoveryProcedure::start(const std::vector<ServiceUuid>& filter)
{
    Lock lock(mutex_);
    if (state_ != State::Idle)
        return;
    filter_ = filter;
    Packet discover;
    packMessage(discover, kGapDiscover, kDiscoverGeneric);
    state_ = State::Starting;
    sender_.send(discover);
}

void DiscoveryProcedure::stop()
{
    Lock lock(mutex_);
    if (stopRequested_ || state_ == State::Done)
        return;
    stopRequested_ = true;
    // Nothing was sent yet, so no response will come to complete on; the completion is posted
    // instead.
    if (state_ == State::Idle)
        finish(lock, true);
    else if (state_ == State::Scanning)
        sendEndProcedure();
    // Starting: the discover response decides.
}

void DiscoveryProcedure::setCompletionHandler(CompletionHandler handler)
{
    Lock lock(mutex_);
    completionHandler_ = std::move(handler);
}

void DiscoveryProcedure::setErrorHandler(ErrorHandler handler)
{
    Lock lock(mutex_);
    errorHandler_ = std::move(handler);
}

void DiscoveryProcedure::setScanResultHandler(ScanResultHandler handler)
{
    Lock lock(mutex_);
    scanResultHandler_ = std::move(handler);
}

void DiscoveryProcedure::onGapDiscoverResponse(const ble_msg_gap_discover_rsp_t& response)
{
    Lock lock(mutex_);
    if (state_ != State::Starting)
        return;
    if (response.result != 0) {
        fail(lock, ErrorType::DiscoverRejected,
            "Failed to start discovery. (result = " + std::to_string(response.result) + ")");
        return;
    }
    state_ = State::Scanning;
    // Stopped before the scan began: the dongle is scanning now, so end it.
    if (stopRequested_)
        sendEndProcedure();
}

void DiscoveryProcedure::onGapScanResponse(const ble_msg_gap_scan_response_evt_t& response)
{
    Lock lock(mutex_);
    if (state_ != State::Scanning || stopRequested_)
        return;
    // The data vector holds only bytes that arrived; an element that claims
    // more than is left ends the walk.
    const std::vector<std::uint8_t>& data = response.data;
    std::size_t offset = 0;
    // The lock is dropped around the handler call below, so a stop() may have come in; the state
    // is tested again on each round.
    while (offset < data.size() && state_ == State::Scanning && !stopRequested_) {
        // The length byte counts the type byte but not itself. With 21 bytes starting 02 01 06 11
        // 06, the walk goes from offset 0 to 3, reads length 17, finds 3 + 1 + 17 = 21 still fits,
        // and copies the UUID from bytes 5 to 20.
        const std::size_t length = data[offset];
        if (offset + 1 + length > data.size())
            break;
        // The length test must come first: a zero length in the last byte passes the bounds check
        // above, and data[offset + 1] would then lie past the end.
        if (length >= kUuidElementMinLength && data[offset + 1] == kAdIncomplete128BitUuids) {
            ServiceUuid uuid;
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset + 2), uuid.size(), uuid.begin());
            if (passesFilter(uuid)) {
                ScanResultHandler handler = scanResultHandler_;
                // The mutex is not recursive, so a handler that calls stop() would deadlock if it
                // were still held.
                lock.unlock();
                if (handler)
                    handler(response.sender, uuid, response.rssi);
                lock.lock();
            }
        }
        offset += length + 1;
    }
}

void DiscoveryProcedure::onGapEndProcedureResponse(const ble_msg_gap_end_procedure_rsp_t& response)
{
    Lock lock(mutex_);
    // Without an end-procedure command of its own, this object takes the response as the answer to
    // someone else's.
    if (state_ == State::Done || !endProcedureSent_)
        return;
    if (response.result == 0 || response.result == kResultWrongState)
        finish(lock, false);
    else
        fail(lock, ErrorType::StopFailed, "Failed to stop discovery. [result: " + std::to_string(response.result) + "]");
}

bool DiscoveryProcedure::passesFilter(const ServiceUuid& uuid) const
{
    return filter_.empty() || std::find(filter_.begin(), filter_.end(), uuid) != filter_.end();
}

void DiscoveryProcedure::sendEndProcedure()
{
    Packet end;
    packMessage(end, kGapEndProcedure);
    endProcedureSent_ = true;
    sender_.send(end);
}

// Pass deferred as true when called from inside stop(): a direct call would re-enter a caller that
// holds its own mutex, as GapCoordinator does. The handler is copied to a local because a direct
// call may destroy this object.
void DiscoveryProcedure::finish(Lock& lock, bool deferred)
{
    state_ = State::Done;
    dispatcher_.removeHandler(this);
    CompletionHandler handler = completionHandler_;
    lock.unlock();
    if (!handler)
        return;
    if (deferred)
        context_.post(handler);
    else
        handler();
}

void DiscoveryProcedure::fail(Lock& lock, ErrorType type, const std::string& message)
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
