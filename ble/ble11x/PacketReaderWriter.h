#pragma once

#include "ble/ble11x/IAsyncContext.h"
#include "ble/ble11x/IPacketReaderWriter.h"
#include "ble/ble11x/ITimer.h"
#include "ble/ble11x/Packet.h"

#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace libble {
namespace ble11x {

// Moves BGAPI packets over one serial port. Reads whatever the line has in
// one call, frames the packets out of that buffer and hands each to the
// packet handler; writes queued packets one at a time;
// and watches that the dongle keeps answering: every received packet gives it
// 500 ms more, a quiet line is pinged with system hello, and a dongle that
// stays silent for 500 ms after a write is declared dead.
//
// The watchdog is lazy: a packet only moves the deadline held here; the timer
// keeps its wait and, when it fires, waits again for the time still left. A
// streaming armband so costs no timer work per packet, only a wake-up per
// period.
//
// Threads: send(), open(), close() and the setters may be called from any
// thread; every completion, the packet handler and the error handler run on the
// context's I/O thread (PortOpenFailed on the thread calling open()), without
// the link's lock held, so they may send, close and (un)register handlers.
//
// The error handler hears of each broken link once: the first failure closes the
// port and is reported; whatever that close aborts ends without a report.
//
// Lifetime: destroy it only when its context no longer runs completions (the
// context stopped, or on the I/O thread); completions still queued then are
// dropped.
class PacketReaderWriter : public IPacketReaderWriter {
public:
    class PacketReaderWriterException : public std::runtime_error {
    public:
        PacketReaderWriterException(ErrorType type, const std::string& message);
        ErrorType type() const { return type_; }
        const std::string& message() const { return message_; }

    private:
        ErrorType type_;
        std::string message_;
    };

    static constexpr std::chrono::microseconds kWatchdogPeriod{ 500000 };

    // Makes the port and the watchdog timer through `context`; opens nothing.
    PacketReaderWriter(const std::string& portName, IAsyncContext& context);
    ~PacketReaderWriter() override;

    PacketReaderWriter(const PacketReaderWriter&) = delete;
    PacketReaderWriter& operator=(const PacketReaderWriter&) = delete;

    // Throws std::invalid_argument for a packet whose header announces more than
    // 60 payload bytes. Packets sent while the link is closed are dropped.
    void send(const Packet& packet) override;
    void setPacketHandler(PacketHandler handler) override;
    void open() override;
    void close() override;
    void setErrorHandler(ErrorHandler handler) override;
    bool isOpen() const override;

private:
    using Lock = std::unique_lock<std::recursive_mutex>;
    using Generation = std::uint64_t;

    using Buffer = std::vector<std::uint8_t>;

    // Read loop.
    void readSome(Generation generation);
    void onRead(Generation generation, const std::shared_ptr<Buffer>& buffer, const boost::system::error_code& error,
                std::size_t bytes, Lock& lock);
    void markAlive(ITimer::TimePoint now);
    // Watchdog loop.
    void waitWatchdog(Generation generation);
    void onWatchdog(Generation generation);
    // Write queue.
    void startNextWrite();
    void startNextWriteLocked();
    void onWriteComplete(const boost::system::error_code& error);

    // Whether a completion of `generation` still belongs to the open link.
    bool isCurrent(Generation generation) const;
    // Throws PacketReaderWriterException(type, system message) for a read error.
    void checkRead(const boost::system::error_code& error, ErrorType type) const;
    // Runs one loop step under the lock and turns its exceptions into a failure
    // of `generation`.
    template <typename Step>
    void guarded(Generation generation, Step&& step);
    // Closes the link (if `generation` is still the open one) and reports once,
    // with the lock released.
    void fail(Lock& lock, Generation generation, ErrorType type, const std::string& message);
    void closeLocked();
    // Wraps a completion so that it does nothing once this object is gone.
    template <typename Function>
    auto bindAlive(Function&& function);

    const std::string portName_;
    IAsyncContext& context_;
    std::unique_ptr<ISerialPort> port_;
    std::unique_ptr<ITimer> watchdog_;
    mutable std::recursive_mutex mutex_;

    bool isOpen_ = false;
    // Bumped by every open(): completions of an earlier opening end quietly.
    Generation generation_ = 0;

    // Bytes read and not yet framed, from the start; shared with the pending
    // read that fills it. Every opening has a buffer of its own.
    std::shared_ptr<Buffer> inbound_;
    std::size_t inboundFill_ = 0;
    // Payload bytes of an oversized packet still to be read off the line.
    std::size_t skipping_ = 0;
    Packet ping_;
    // Whether the dongle has sent anything since the last completed write.
    bool alive_ = false;
    // The watchdog runs from the first packet of an opening on; until then
    // nothing is watched.
    bool watching_ = false;
    // When the watchdog acts if nothing moves it (valid while watching_). The
    // timer's own deadline may be earlier, never later.
    ITimer::TimePoint deadline_;

    // Outgoing packets, front one in flight while writing_ is set.
    std::deque<std::vector<std::uint8_t>> writeQueue_;
    bool writing_ = false;

    PacketHandler packetHandler_;
    ErrorHandler errorHandler_;

    // Completions hold a weak reference and do nothing once it has expired.
    std::shared_ptr<int> lifeToken_ = std::make_shared<int>(0);
};

} // namespace ble11x
} // namespace libble
