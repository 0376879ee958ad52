#pragma once

#include "ble/Event.h"
#include "ble/ble11x/GapCoordinator.h"
#include "ble/ble11x/IHandshakeProcedure.h"
#include "ble/ble11x/IPacketHandler.h"
#include "ble/ble11x/IPacketReaderWriter.h"
#include "ble/ble11x/ITimer.h"
#include "ble/ble11x/PacketDispatcher.h"
#include "ble/ble11x/PacketReaderWriter.h"
#include "ble/ble11x/ProcedureFactory.h"
#include "ble/ble11x/SingleThreadedContext.h"
#include "ble/ble11x/TransportTimings.h"
#include "common/ConcurrentQueue.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace libble {
namespace ble11x {

// The live link to one dongle on one serial port. The constructor opens the
// port and runs the handshake, returning only when the dongle is ready (or
// throwing). Dongle messages become Events in the host's queue while the
// connection runs; attribute reads and writes are queued per connection so
// that one at a time is outstanding at the dongle.
//
// Threads: the owner's thread calls the operations (serialised by the owner);
// the connection's own I/O thread runs every dongle message, timer and posted
// step. Lock order: connection, coordinator, procedure; connection, entry,
// link. The I/O thread is never stopped or joined with the connection lock held.
//
// Events made on the I/O thread wake no consumer as they are queued: after
// the completion that made them, with no lock of the transport held, the I/O
// thread settles the queue, which lets its inline consumer (if any) take them
// on this thread, and else wakes the consumer in run().
class BLE11xConnection : public IPacketHandler {
public:
    enum class State : std::uint32_t {
        Failed = 0,
        Initialising = 1,
        Running = 2,
        Closed = 3,
    };

    enum class ErrorCode : std::uint32_t {
        PortOpenFailed = 0,
        InitializationTimeout = 1,
        FirmwareTooOld = 2,
        HeaderReadFailed = 3,
        PayloadReadFailed = 4,
        DiscoveryFailed = 5,
        EndProcedureFailed = 6,
        Unused = 7,
        ParsingError = 8,
        DongleNotResponding = 9,
        OtherError = 10,
        NoError = 11,
    };

    class Exception : public std::runtime_error {
    public:
        Exception(const std::string& prefix, const std::string& detail);
    };
    class UnexpectedResult : public Exception {
    public:
        explicit UnexpectedResult(const std::string& detail);
    };
    class InitializationTimeout : public Exception {
    public:
        explicit InitializationTimeout(const std::string& detail);
    };
    class VersionTooLow : public Exception {
    public:
        explicit VersionTooLow(const std::string& detail);
    };
    class PacketRetrievalException : public Exception {
    public:
        explicit PacketRetrievalException(const std::string& detail);
    };
    class ParsingError : public Exception {
    public:
        explicit ParsingError(const std::string& detail);
    };

    // Connection parameters handed to the coordinator besides the interval.
    static constexpr std::uint16_t kSupervisionTimeout = 64; // 640 ms
    static constexpr std::uint16_t kSlaveLatency = 0;

    // Throws one of the Exception classes when the dongle cannot be brought up.
    BLE11xConnection(ConcurrentQueue<Event>& events, const std::string& portName,
        const TransportTimings& timings = TransportTimings());
    // Pushes HostDisconnected.
    ~BLE11xConnection() override;

    BLE11xConnection(const BLE11xConnection&) = delete;
    BLE11xConnection& operator=(const BLE11xConnection&) = delete;

    void discover(bool enable);
    void discover();
    void connect(std::vector<std::uint64_t> addresses);
    void connect(std::uint64_t address);
    void idle();
    void disconnect(std::uint8_t connection);
    void requestRssi(std::uint8_t connection);
    void readAttribute(std::uint8_t connection, std::uint16_t attributeHandle);
    void writeAttribute(std::uint8_t connection, std::uint16_t attributeHandle, const std::uint8_t* value,
        std::uint8_t size);
    // Units of 1.25 ms, from the dongle's number of connection slots.
    std::uint16_t smallestConnectionInterval() const;
    static std::uint16_t smallestConnectionInterval(std::size_t slotCount);

    // Makes the I/O thread settle the event queue soon (calling its inline
    // consumer) even if it queues nothing. False when the I/O thread no
    // longer runs. Any thread.
    bool callInline();

    ErrorCode errorCode() const;
    State state() const;
    // Running, with its serial link open and its I/O thread alive. A
    // connection that is not usable is dead for good and should be dropped.
    bool isUsable() const;

    void onConnectionStatus(const ble_msg_connection_status_evt_t& status) override;
    void onConnectionDisconnected(const ble_msg_connection_disconnected_evt_t& event) override;
    void onConnectionGetRssiResponse(const ble_msg_connection_get_rssi_rsp_t& response) override;
    void onAttclientProcedureCompleted(const ble_msg_attclient_procedure_completed_evt_t& event) override;
    void onAttclientAttributeValue(const ble_msg_attclient_attribute_value_evt_t& event) override;
    void onAttclientReadByHandleResponse(const ble_msg_attclient_read_by_handle_rsp_t& response) override;
    void onAttclientAttributeWriteResponse(const ble_msg_attclient_attribute_write_rsp_t& response) override;

private:
    enum class Operation { None, Read, Write };

    struct ConnectionEntry {
        std::mutex lock;
        std::uint8_t handle = 0;
        bool connected = false;
        bool busy = false;
        // What is outstanding at the dongle while busy.
        Operation inFlight = Operation::None;
        std::uint16_t inFlightAttribute = 0;
        struct Pending {
            Packet packet;
            Operation operation;
            std::uint16_t attribute;
        };
        std::deque<Pending> pending;
        // Fails the outstanding operation when the dongle never answers it.
        std::unique_ptr<ITimer> timeout;
        // Counts issued operations, so a late timer cannot end a later one.
        std::uint64_t serial = 0;
    };

    using Lock = std::unique_lock<std::mutex>;

    void onHandshakeComplete(int slotCount);
    void onHandshakeError(IHandshakeProcedure::ErrorType type, const std::string& message);
    void onLinkError(IPacketReaderWriter::ErrorType type, const std::string& message);
    void onInitTimer(const boost::system::error_code& error);
    void recordError(ErrorCode code, const std::string& message);
    [[noreturn]] void throwStartupError(ErrorCode code, const std::string& message);

    void onScanResult(std::uint64_t address, const ServiceUuid& uuid, std::int8_t rssi);
    void onCoordinatorError(GapCoordinator::ErrorType type);
    // The connect method for `wanted_` (connection lock held).
    void startConnect();

    ConnectionEntry* entry(std::uint8_t connection) const;
    void enqueue(std::uint8_t connection, const Packet& packet, Operation operation, std::uint16_t attribute);
    void issueNext(std::uint8_t connection);
    // Ends the outstanding operation of `connection` if it is of `operation`
    // (and, unless `attribute` is 0xFFFFFFFF, on that attribute); a write's
    // end is reported with `result` (0: taken).
    void complete(std::uint8_t connection, Operation operation, std::uint32_t attribute, std::uint16_t result);
    void postIssueNext(std::uint8_t connection);
    void onOperationTimeout(std::uint8_t connection, std::uint64_t serial);
    void push(Event event);
    // After each completion on the I/O thread.
    void settleEvents();

    ConcurrentQueue<Event>& events_;
    const TransportTimings timings_;
    State state_ = State::Initialising;
    ErrorCode errorCode_ = ErrorCode::NoError;
    std::string errorMessage_;
    bool handshakeCompleted_ = false;
    mutable std::mutex mutex_;
    std::condition_variable stateChanged_;

    std::unique_ptr<SingleThreadedContext> context_;
    std::unique_ptr<ITimer> initTimer_;
    std::unique_ptr<PacketReaderWriter> readerWriter_;
    std::unique_ptr<PacketDispatcher> dispatcher_;
    std::unique_ptr<ProcedureFactory> factory_;
    std::unique_ptr<GapCoordinator> coordinator_;
    // Index = connection handle; its size is fixed once the handshake completes.
    std::vector<std::unique_ptr<ConnectionEntry>> table_;
    std::vector<std::uint64_t> wanted_;
    // Events were queued on the I/O thread, or a settle was asked for, since
    // the queue was last settled. I/O thread only.
    bool unsettled_ = false;
};

} // namespace ble11x
} // namespace libble
