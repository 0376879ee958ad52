#include "ble/ble11x/BLE11xConnection.h"

#include "ble/ble11x/BgapiMessageTable.h"

#include <boost/asio/error.hpp>

#include <algorithm>
#include <stdexcept>

namespace libble {
namespace ble11x {

namespace {
constexpr std::uint8_t kFlagCompleted = 0x04;
constexpr std::uint8_t kValueTypeReadResponse = 0;
constexpr std::uint32_t kAnyAttribute = 0xFFFFFFFF;
// Reads and writes waiting per connection; about a minute of a busy stream.
constexpr std::size_t kMaxPendingOperations = 512;
} // namespace

BLE11xConnection::Exception::Exception(const std::string& prefix, const std::string& detail)
    : std::runtime_error(prefix + detail)
{
}

BLE11xConnection::UnexpectedResult::UnexpectedResult(const std::string& detail)
    : Exception("Unexpected result while communicating with BLE dongle: ", detail)
{
}

BLE11xConnection::InitializationTimeout::InitializationTimeout(const std::string& detail)
    : Exception("Initialization timed out: ", detail)
{
}

BLE11xConnection::VersionTooLow::VersionTooLow(const std::string& detail)
    : Exception("Bluetooth Dongle firmware version insufficient: ", detail)
{
}

BLE11xConnection::PacketRetrievalException::PacketRetrievalException(const std::string& detail)
    : Exception("Unable to retrieve packet: ", detail)
{
}

BLE11xConnection::ParsingError::ParsingError(const std::string& detail)
    : Exception("Unable to parse data from dongle: ", detail)
{
}

BLE11xConnection::BLE11xConnection(ConcurrentQueue<Event>& events, const std::string& portName,
    const TransportTimings& timings)
    : events_(events)
    , timings_(timings)
{
    context_ = std::make_unique<SingleThreadedContext>();
    initTimer_ = context_->createTimer();
    readerWriter_ = std::make_unique<PacketReaderWriter>(portName, *context_);
    dispatcher_ = std::make_unique<PacketDispatcher>(*readerWriter_);
    factory_ = std::make_unique<ProcedureFactory>(*readerWriter_, *dispatcher_, *context_, timings_);

    readerWriter_->setErrorHandler(
        [this](IPacketReaderWriter::ErrorType type, const std::string& message) { onLinkError(type, message); });
    // A posted step or timer callback that throws would otherwise leave a
    // connection that looks alive but no longer does anything.
    context_->setErrorHandler([this](const std::string& message) { recordError(ErrorCode::OtherError, message); });
    context_->setAfterEachCompletion([this] { settleEvents(); });
    dispatcher_->addHandler(this);

    std::unique_ptr<IHandshakeProcedure> handshake = factory_->createHandshakeProcedure();
    handshake->setErrorHandler(
        [this](IHandshakeProcedure::ErrorType type, const std::string& message) { onHandshakeError(type, message); });
    handshake->setCompletionHandler([this](int slotCount) { onHandshakeComplete(slotCount); });

    readerWriter_->open();
    handshake->start();
    initTimer_->expiresFromNow(timings_.initTimeout);
    initTimer_->asyncWait([this](const boost::system::error_code& error) { onInitTimer(error); });
    context_->start();

    Lock lock(mutex_);
    stateChanged_.wait(lock, [this] { return state_ != State::Initialising; });
    if (!handshakeCompleted_) {
        const ErrorCode code = errorCode_;
        const std::string message = errorMessage_;
        lock.unlock();
        // Stop the I/O thread before anything it uses goes, and never with
        // the connection lock held: a handler may be waiting for it.
        dispatcher_->removeHandler(this);
        readerWriter_->close();
        context_->stop();
        handshake.reset();
        throwStartupError(code, message);
    }
    coordinator_ = std::make_unique<GapCoordinator>(*factory_, smallestConnectionInterval(table_.size()),
        smallestConnectionInterval(table_.size()), kSupervisionTimeout, kSlaveLatency,
        [this](std::uint64_t address, const ServiceUuid& uuid, std::int8_t rssi) { onScanResult(address, uuid, rssi); },
        [this](GapCoordinator::ErrorType type, const std::string&) { onCoordinatorError(type); });
}

BLE11xConnection::~BLE11xConnection()
{
    dispatcher_->removeHandler(this);
    readerWriter_->close();
    {
        Lock lock(mutex_);
        state_ = State::Closed;
    }
    stateChanged_.notify_all();
    context_->stop();
    push(Event::hostDisconnected());
}

void BLE11xConnection::throwStartupError(ErrorCode code, const std::string& message)
{
    switch (code) {
    case ErrorCode::InitializationTimeout:
        throw InitializationTimeout(message);
    case ErrorCode::FirmwareTooOld:
        throw VersionTooLow(message);
    case ErrorCode::HeaderReadFailed:
    case ErrorCode::PayloadReadFailed:
        throw PacketRetrievalException(message);
    case ErrorCode::ParsingError:
        throw ParsingError(message);
    default:
        throw UnexpectedResult(message);
    }
}

void BLE11xConnection::onHandshakeComplete(int slotCount)
{
    {
        Lock lock(mutex_);
        // A completion that comes after the time-out or a link failure is too
        // late: the constructor has given up.
        if (state_ != State::Initialising)
            return;
        for (int i = 0; i < slotCount; ++i) {
            table_.push_back(std::make_unique<ConnectionEntry>());
            table_.back()->timeout = context_->createTimer();
        }
        initTimer_->cancel();
        handshakeCompleted_ = true;
        state_ = State::Running;
        // Queued in the same step that lets message handlers push events, so
        // it is always the first event of this connection. From Running on
        // the constructor no longer fails, so it is never left behind by a
        // start-up that throws.
        push(Event::hostConnected());
    }
    stateChanged_.notify_all();
}

void BLE11xConnection::onHandshakeError(IHandshakeProcedure::ErrorType type, const std::string& message)
{
    switch (type) {
    case IHandshakeProcedure::ErrorType::FirmwareTooOld:
        recordError(ErrorCode::FirmwareTooOld, message);
        break;
    case IHandshakeProcedure::ErrorType::EndProcedureFailed:
        recordError(ErrorCode::EndProcedureFailed, message);
        break;
    default:
        recordError(ErrorCode::OtherError, message);
        break;
    }
}

void BLE11xConnection::onLinkError(IPacketReaderWriter::ErrorType type, const std::string& message)
{
    switch (type) {
    case IPacketReaderWriter::ErrorType::PortOpenFailed:
        recordError(ErrorCode::PortOpenFailed, message);
        break;
    case IPacketReaderWriter::ErrorType::HeaderReadFailed:
        recordError(ErrorCode::HeaderReadFailed, message);
        break;
    case IPacketReaderWriter::ErrorType::PayloadReadFailed:
        recordError(ErrorCode::PayloadReadFailed, message);
        break;
    case IPacketReaderWriter::ErrorType::DongleNotResponding:
        recordError(ErrorCode::DongleNotResponding, message);
        break;
    default:
        recordError(ErrorCode::OtherError, message);
        break;
    }
}

void BLE11xConnection::onInitTimer(const boost::system::error_code& error)
{
    if (error == boost::asio::error::operation_aborted)
        return;
    {
        Lock lock(mutex_);
        if (state_ != State::Initialising)
            return;
        errorCode_ = ErrorCode::InitializationTimeout;
        errorMessage_ = "timeout after waiting " + std::to_string(timings_.initTimeout.count()) + " milliseconds";
        state_ = State::Failed;
    }
    stateChanged_.notify_all();
}

void BLE11xConnection::recordError(ErrorCode code, const std::string& message)
{
    {
        Lock lock(mutex_);
        // The first failure explains the others; a closed connection keeps
        // its state.
        if (state_ == State::Failed || state_ == State::Closed)
            return;
        errorCode_ = code;
        errorMessage_ = message;
        state_ = State::Failed;
    }
    stateChanged_.notify_all();
}

BLE11xConnection::ErrorCode BLE11xConnection::errorCode() const
{
    Lock lock(mutex_);
    return errorCode_;
}

BLE11xConnection::State BLE11xConnection::state() const
{
    Lock lock(mutex_);
    return state_;
}

bool BLE11xConnection::isUsable() const
{
    return state() == State::Running && readerWriter_->isOpen() && context_->isRunning();
}

std::uint16_t BLE11xConnection::smallestConnectionInterval(std::size_t slotCount)
{
    if (slotCount == 1)
        return 6;
    if (slotCount == 2)
        return 8;
    return static_cast<std::uint16_t>(2 * slotCount);
}

std::uint16_t BLE11xConnection::smallestConnectionInterval() const
{
    return smallestConnectionInterval(table_.size());
}

void BLE11xConnection::discover(bool enable)
{
    if (enable)
        coordinator_->discover({});
    else
        coordinator_->idle();
}

void BLE11xConnection::discover()
{
    discover(true);
}

void BLE11xConnection::connect(std::vector<std::uint64_t> addresses)
{
    Lock lock(mutex_);
    wanted_ = std::move(addresses);
    startConnect();
}

void BLE11xConnection::connect(std::uint64_t address)
{
    Lock lock(mutex_);
    if (std::find(wanted_.begin(), wanted_.end(), address) != wanted_.end())
        return;
    wanted_.push_back(address);
    startConnect();
}

void BLE11xConnection::startConnect()
{
    bool anyConnected = false;
    for (const auto& entry : table_) {
        std::lock_guard<std::mutex> entryLock(entry->lock);
        anyConnected = anyConnected || entry->connected;
    }
    // The dongle's selective connect cannot run beside existing connections
    // here, and a single address needs no whitelist.
    if (anyConnected || wanted_.size() == 1)
        coordinator_->connectDirect(wanted_);
    else
        coordinator_->connectSelective(wanted_);
}

void BLE11xConnection::idle()
{
    coordinator_->idle();
}

void BLE11xConnection::disconnect(std::uint8_t connection)
{
    Packet packet;
    packMessage(packet, kConnectionDisconnect, connection);
    readerWriter_->send(packet);
}

void BLE11xConnection::requestRssi(std::uint8_t connection)
{
    Packet packet;
    packMessage(packet, kConnectionGetRssi, connection);
    readerWriter_->send(packet);
}

void BLE11xConnection::readAttribute(std::uint8_t connection, std::uint16_t attributeHandle)
{
    Packet packet;
    packMessage(packet, kAttclientReadByHandle, connection, attributeHandle);
    enqueue(connection, packet, Operation::Read, attributeHandle);
}

void BLE11xConnection::writeAttribute(std::uint8_t connection, std::uint16_t attributeHandle,
    const std::uint8_t* value, std::uint8_t size)
{
    Packet packet;
    packMessage(packet, kAttclientAttributeWrite, connection, attributeHandle, size, value);
    enqueue(connection, packet, Operation::Write, attributeHandle);
}

BLE11xConnection::ConnectionEntry* BLE11xConnection::entry(std::uint8_t connection) const
{
    // Handles beyond the dongle's slots come from no real connection.
    return connection < table_.size() ? table_[connection].get() : nullptr;
}

void BLE11xConnection::enqueue(std::uint8_t connection, const Packet& packet, Operation operation,
    std::uint16_t attribute)
{
    ConnectionEntry* target = entry(connection);
    if (target == nullptr)
        return;
    {
        std::lock_guard<std::mutex> entryLock(target->lock);
        if (!target->connected)
            return;
        // A dongle that stopped answering one connection must not make its
        // queue grow without end; what does not fit is dropped. A write is
        // refused instead: every queued write ends in a completion, in order,
        // and its writer counts on that.
        if (target->pending.size() >= kMaxPendingOperations) {
            if (operation == Operation::Write)
                throw std::runtime_error("Unable to write attribute: the connection's queue is full");
            return;
        }
        target->pending.push_back({ packet, operation, attribute });
    }
    postIssueNext(connection);
}

void BLE11xConnection::postIssueNext(std::uint8_t connection)
{
    context_->post([this, connection] { issueNext(connection); });
}

void BLE11xConnection::issueNext(std::uint8_t connection)
{
    ConnectionEntry* target = entry(connection);
    if (target == nullptr)
        return;
    std::lock_guard<std::mutex> entryLock(target->lock);
    if (!target->connected || target->busy || target->pending.empty())
        return;
    const ConnectionEntry::Pending next = target->pending.front();
    target->pending.pop_front();
    target->busy = true;
    target->inFlight = next.operation;
    target->inFlightAttribute = next.attribute;
    const std::uint64_t serial = ++target->serial;
    // An operation the dongle accepted but never answers would block every
    // later one of this connection: it fails after a while instead.
    target->timeout->expiresFromNow(timings_.attributeTimeout);
    target->timeout->asyncWait([this, connection, serial](const boost::system::error_code& error) {
        if (error != boost::asio::error::operation_aborted)
            onOperationTimeout(connection, serial);
    });
    readerWriter_->send(next.packet);
}

void BLE11xConnection::onOperationTimeout(std::uint8_t connection, std::uint64_t serial)
{
    ConnectionEntry* target = entry(connection);
    if (target == nullptr)
        return;
    {
        std::lock_guard<std::mutex> entryLock(target->lock);
        // Only the operation the timer was armed for, and only if it is
        // still outstanding.
        if (!target->busy || target->serial != serial)
            return;
        if (target->inFlight == Operation::Write)
            push(Event::writeCompleted(connection, target->inFlightAttribute, Event::kWriteTimedOut));
        target->busy = false;
        target->inFlight = Operation::None;
    }
    postIssueNext(connection);
}

void BLE11xConnection::complete(std::uint8_t connection, Operation operation, std::uint32_t attribute,
    std::uint16_t result)
{
    ConnectionEntry* target = entry(connection);
    if (target == nullptr)
        return;
    {
        std::lock_guard<std::mutex> entryLock(target->lock);
        // A completion for nothing outstanding, or for another operation,
        // must not let a second operation out while one is still running.
        if (!target->busy || target->inFlight != operation)
            return;
        if (attribute != kAnyAttribute && attribute != target->inFlightAttribute)
            return;
        if (operation == Operation::Write)
            push(Event::writeCompleted(connection, target->inFlightAttribute, result));
        target->busy = false;
        target->inFlight = Operation::None;
        target->timeout->cancel();
    }
    postIssueNext(connection);
}

void BLE11xConnection::push(Event event)
{
    // Pushed under the transport's locks: on the I/O thread the consumer is
    // offered the event once they are released (settleEvents()).
    if (context_->isIoThread()) {
        events_.pushDeferred(event);
        unsettled_ = true;
    } else {
        events_.push(event);
    }
}

void BLE11xConnection::settleEvents()
{
    // An inline consumer may make requests that queue further events here.
    while (unsettled_) {
        unsettled_ = false;
        events_.settle();
    }
}

bool BLE11xConnection::callInline()
{
    if (!context_->isRunning())
        return false;
    context_->post([this] { unsettled_ = true; });
    return true;
}

void BLE11xConnection::onConnectionStatus(const ble_msg_connection_status_evt_t& status)
{
    Lock lock(mutex_);
    if (state_ != State::Running)
        return;
    const std::uint64_t address = fromBdAddr(status.address);
    if (!(status.flags & kFlagConnected)) {
        push(Event::connectFailed(address));
    } else if (status.flags & kFlagCompleted) {
        if (ConnectionEntry* target = entry(status.connection)) {
            {
                std::lock_guard<std::mutex> entryLock(target->lock);
                target->handle = status.connection;
                target->connected = true;
            }
            push(Event::connected(status.connection, address));
        }
    }
    // Otherwise a parameter or encryption update: nothing to report.
    wanted_.erase(std::remove(wanted_.begin(), wanted_.end(), address), wanted_.end());
}

void BLE11xConnection::onConnectionDisconnected(const ble_msg_connection_disconnected_evt_t& event)
{
    Lock lock(mutex_);
    if (state_ != State::Running)
        return;
    ConnectionEntry* target = entry(event.connection);
    if (target == nullptr)
        return;
    {
        std::lock_guard<std::mutex> entryLock(target->lock);
        target->connected = false;
        target->busy = false;
        target->inFlight = Operation::None;
        target->pending.clear();
        target->timeout->cancel();
    }
    push(Event::disconnected(event.connection));
}

void BLE11xConnection::onConnectionGetRssiResponse(const ble_msg_connection_get_rssi_rsp_t& response)
{
    Lock lock(mutex_);
    // Handles beyond the dongle's slots come from no connection.
    if (state_ != State::Running || entry(response.connection) == nullptr)
        return;
    push(Event::rssiReading(response.connection, response.rssi));
}

void BLE11xConnection::onAttclientProcedureCompleted(const ble_msg_attclient_procedure_completed_evt_t& event)
{
    Lock lock(mutex_);
    if (state_ != State::Running)
        return;
    // A write ends here; a read ends with its value, or here when it failed.
    complete(event.connection, Operation::Write, event.chrhandle, event.result);
    if (event.result != 0)
        complete(event.connection, Operation::Read, kAnyAttribute, event.result);
}

void BLE11xConnection::onAttclientAttributeValue(const ble_msg_attclient_attribute_value_evt_t& event)
{
    Lock lock(mutex_);
    if (state_ != State::Running || entry(event.connection) == nullptr)
        return;
    if (event.type == kValueTypeReadResponse)
        complete(event.connection, Operation::Read, event.atthandle, 0);
    // More than an event can carry ends the link, as any malformed message.
    push(Event::attributeValue(event.connection, event.atthandle, event.value.data(), event.value.size()));
}

void BLE11xConnection::onAttclientReadByHandleResponse(const ble_msg_attclient_read_by_handle_rsp_t& response)
{
    Lock lock(mutex_);
    if (state_ != State::Running || response.result == 0)
        return;
    // Refused at once: no value and no completion event will follow.
    complete(response.connection, Operation::Read, kAnyAttribute, response.result);
}

void BLE11xConnection::onAttclientAttributeWriteResponse(const ble_msg_attclient_attribute_write_rsp_t& response)
{
    Lock lock(mutex_);
    if (state_ != State::Running || response.result == 0)
        return;
    complete(response.connection, Operation::Write, kAnyAttribute, response.result);
}

void BLE11xConnection::onScanResult(std::uint64_t address, const ServiceUuid& uuid, std::int8_t rssi)
{
    Lock lock(mutex_);
    if (state_ != State::Running)
        return;
    push(Event::scanResult(address, uuid, rssi));
}

void BLE11xConnection::onCoordinatorError(GapCoordinator::ErrorType type)
{
    Lock lock(mutex_);
    if (state_ != State::Running)
        return;
    if (type == GapCoordinator::ErrorType::ConnectFailed)
        push(Event::connectProcedureFailed());
    else if (type == GapCoordinator::ErrorType::DiscoveryFailed)
        push(Event::discoveryFailed());
}

} // namespace ble11x
} // namespace libble
