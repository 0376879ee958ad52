#include "ble/ble11x/PacketReaderWriter.h"

#include "ble/ble11x/BgapiMessageTable.h"

#include <algorithm>
#include <utility>

namespace libble {
namespace ble11x {

namespace {

// Stands for "whatever opening is current" where a step does not belong to one
// opening (the write queue); real generations start at 1.
constexpr std::uint64_t kCurrentGeneration = 0;

// What one read may take in: many notifications at full streaming rate. A
// partial packet left at its end is always far smaller.
constexpr std::size_t kReadCapacity = 4096;

} // namespace

PacketReaderWriter::PacketReaderWriterException::PacketReaderWriterException(
    ErrorType type, const std::string& message)
    : std::runtime_error("PacketReaderWriterException: " + message)
    , type_(type)
    , message_(message)
{
}

PacketReaderWriter::PacketReaderWriter(const std::string& portName, IAsyncContext& context)
    : portName_(portName)
    , context_(context)
    , port_(context.createSerialPort())
    , watchdog_(context.createTimer())
{
    packMessage(ping_, kSystemHello);
}

PacketReaderWriter::~PacketReaderWriter()
{
    Lock lock(mutex_);
    lifeToken_.reset();
    closeLocked();
    packetHandler_ = nullptr;
    errorHandler_ = nullptr;
}

template <typename Function>
auto PacketReaderWriter::bindAlive(Function&& function)
{
    return [token = std::weak_ptr<int>(lifeToken_), function = std::forward<Function>(function)](
               auto&&... args) mutable {
        if (token.expired())
            return;
        function(std::forward<decltype(args)>(args)...);
    };
}

void PacketReaderWriter::send(const Packet& packet)
{
    const std::size_t length = packet.payloadLength();
    if (length > Packet::kMaxPayloadSize) {
        // The dongle would wait for bytes that never come and lose the framing.
        throw std::invalid_argument("PacketReaderWriter::send(): the header announces " + std::to_string(length)
            + " payload bytes, at most 60 can be sent");
    }
    Lock lock(mutex_);
    if (!isOpen_)
        return;
    const std::uint8_t* begin = packet.header();
    writeQueue_.emplace_back(begin, begin + Packet::kHeaderSize + length);
    if (!writing_) {
        // Writes start on the I/O thread, one at a time: asio objects are not
        // to be used from several threads, and two composed writes on a tty
        // interleave their partial writes.
        writing_ = true;
        context_.post(bindAlive([this] { startNextWrite(); }));
    }
}

void PacketReaderWriter::setPacketHandler(PacketHandler handler)
{
    Lock lock(mutex_);
    packetHandler_ = std::move(handler);
}

void PacketReaderWriter::setErrorHandler(ErrorHandler handler)
{
    Lock lock(mutex_);
    errorHandler_ = std::move(handler);
}

bool PacketReaderWriter::isOpen() const
{
    Lock lock(mutex_);
    return isOpen_;
}

void PacketReaderWriter::open()
{
    Lock lock(mutex_);
    if (isOpen_)
        return;
    try {
        port_->open(portName_);
    } catch (const std::exception& e) {
        const ErrorHandler handler = errorHandler_;
        lock.unlock();
        if (handler)
            handler(ErrorType::PortOpenFailed, e.what());
        return;
    }
    if (generation_ != 0) {
        // The old timer's wait, if it still has one, ends as a stale
        // completion instead of being reused by this opening.
        watchdog_ = context_.createTimer();
    }
    isOpen_ = true;
    alive_ = false;
    watching_ = false;
    // A read of the earlier opening may still complete into its own buffer.
    inbound_ = std::make_shared<Buffer>(kReadCapacity);
    inboundFill_ = 0;
    skipping_ = 0;
    readSome(++generation_);
}

void PacketReaderWriter::close()
{
    Lock lock(mutex_);
    closeLocked();
}

void PacketReaderWriter::closeLocked()
{
    if (!isOpen_)
        return;
    isOpen_ = false;
    // The in-flight write keeps its own buffer; the rest will not be sent.
    writeQueue_.clear();
    try {
        port_->close();
    } catch (...) {
    }
    try {
        watchdog_->cancel();
    } catch (...) {
    }
}

bool PacketReaderWriter::isCurrent(Generation generation) const
{
    return isOpen_ && (generation == kCurrentGeneration || generation == generation_);
}

template <typename Step>
void PacketReaderWriter::guarded(Generation generation, Step&& step)
{
    Lock lock(mutex_);
    try {
        step(lock);
    } catch (const PacketReaderWriterException& e) {
        fail(lock, generation, e.type(), e.message());
    } catch (const std::runtime_error& e) {
        fail(lock, generation, ErrorType::OtherError, std::string("Unknown connection error: ") + e.what());
    } catch (...) {
        fail(lock, generation, ErrorType::OtherError, "Unknown connection error");
    }
}

void PacketReaderWriter::fail(Lock& lock, Generation generation, ErrorType type, const std::string& message)
{
    if (!lock.owns_lock())
        lock.lock();
    // A link that is closed already (by its owner, or by an earlier failure) has
    // been reported or was closed on purpose: one report per broken link.
    if (!isCurrent(generation))
        return;
    closeLocked();
    const ErrorHandler handler = errorHandler_;
    lock.unlock();
    if (handler)
        handler(type, message);
}

void PacketReaderWriter::checkRead(const boost::system::error_code& error, ErrorType type) const
{
    // Every read error ends the link and is reported, also a vanished device
    // (ENXIO, ENODEV, EIO or end of file, as Linux reports an unplugged tty):
    // the owner must learn that the link is dead.
    if (error)
        throw PacketReaderWriterException(type, error.message());
}

void PacketReaderWriter::readSome(Generation generation)
{
    std::shared_ptr<Buffer> buffer = inbound_;
    port_->asyncReadSome(buffer->data() + inboundFill_, buffer->size() - inboundFill_,
        bindAlive([this, generation, buffer](const boost::system::error_code& error, std::size_t bytes) {
            guarded(generation, [&](Lock& lock) { onRead(generation, buffer, error, bytes, lock); });
        }));
}

void PacketReaderWriter::onRead(Generation generation, const std::shared_ptr<Buffer>& buffer,
                                const boost::system::error_code& error, std::size_t bytes, Lock& lock)
{
    if (!isCurrent(generation) || buffer != inbound_)
        return;
    const bool withinPacket = skipping_ > 0 || inboundFill_ >= Packet::kHeaderSize;
    checkRead(error, withinPacket ? ErrorType::PayloadReadFailed : ErrorType::HeaderReadFailed);
    inboundFill_ += bytes;
    // Every packet of one read arrived at once.
    const ITimer::TimePoint now = watchdog_->now();

    std::size_t at = 0;
    for (;;) {
        if (skipping_ > 0) {
            const std::size_t count = std::min(skipping_, inboundFill_ - at);
            at += count;
            skipping_ -= count;
            if (skipping_ > 0)
                break;
            markAlive(now);
            continue;
        }
        if (inboundFill_ - at < Packet::kHeaderSize)
            break;
        Packet packet;
        std::copy_n(buffer->data() + at, Packet::kHeaderSize, packet.header());
        const std::size_t announced = packet.payloadLength();
        if (announced > Packet::kMaxPayloadSize) {
            // Only 60 bytes fit a packet. Read the rest off the line so the
            // next header is found where it is, and drop this packet undecoded.
            at += Packet::kHeaderSize;
            skipping_ = announced;
            continue;
        }
        if (inboundFill_ - at < Packet::kHeaderSize + announced)
            break;
        std::copy_n(buffer->data() + at + Packet::kHeaderSize, announced, packet.payload());
        at += Packet::kHeaderSize + announced;
        markAlive(now);
        const PacketHandler handler = packetHandler_;
        if (handler) {
            // Unlocked: the handler may send, close or open again.
            lock.unlock();
            handler(packet);
            lock.lock();
            if (!isCurrent(generation) || buffer != inbound_)
                return;
        }
    }
    // The start of a packet not yet complete moves to the front.
    std::copy(buffer->begin() + static_cast<std::ptrdiff_t>(at),
              buffer->begin() + static_cast<std::ptrdiff_t>(inboundFill_), buffer->begin());
    inboundFill_ -= at;
    readSome(generation);
}

void PacketReaderWriter::markAlive(ITimer::TimePoint now)
{
    alive_ = true;
    deadline_ = now + kWatchdogPeriod;
    if (!watching_) {
        // The first packet starts the watchdog; later ones only move deadline_.
        watching_ = true;
        watchdog_->expiresFromNow(kWatchdogPeriod);
        waitWatchdog(generation_);
    }
}

void PacketReaderWriter::waitWatchdog(Generation generation)
{
    watchdog_->asyncWait(bindAlive([this, generation](const boost::system::error_code&) { onWatchdog(generation); }));
}

void PacketReaderWriter::onWatchdog(Generation generation)
{
    // A wait ends at its deadline or aborted by close() or a new opening; only
    // deadline_ decides what is due.
    guarded(generation, [&](Lock&) {
        if (!isCurrent(generation))
            return;
        const ITimer::TimePoint now = watchdog_->now();
        if (deadline_ > now) {
            // A packet or a write moved the deadline since the timer was set.
            watchdog_->expiresFromNow(std::chrono::ceil<std::chrono::microseconds>(deadline_ - now));
            waitWatchdog(generation);
            return;
        }
        if (!alive_)
            throw PacketReaderWriterException(ErrorType::DongleNotResponding, "Dongle stopped responding");
        send(ping_);
        deadline_ = now + kWatchdogPeriod;
        watchdog_->expiresFromNow(kWatchdogPeriod);
        waitWatchdog(generation);
    });
}

void PacketReaderWriter::startNextWrite()
{
    guarded(kCurrentGeneration, [&](Lock&) { startNextWriteLocked(); });
}

void PacketReaderWriter::startNextWriteLocked()
{
    if (!isOpen_ || writeQueue_.empty()) {
        writeQueue_.clear();
        writing_ = false;
        return;
    }
    auto buffer = std::make_shared<std::vector<std::uint8_t>>(std::move(writeQueue_.front()));
    writeQueue_.pop_front();
    try {
        port_->asyncWrite(buffer->data(), buffer->size(),
            bindAlive([this, buffer](const boost::system::error_code& error, std::size_t) { onWriteComplete(error); }));
    } catch (...) {
        writing_ = false;
        throw;
    }
}

void PacketReaderWriter::onWriteComplete(const boost::system::error_code& error)
{
    guarded(kCurrentGeneration, [&](Lock&) {
        // A write error is not reported by itself: the read side or the
        // watchdog sees its consequence.
        if (!error && isOpen_) {
            alive_ = false;
            // The dongle gets a full period to answer every write, also one
            // that completes just before the current deadline.
            if (watching_)
                deadline_ = std::max(deadline_, watchdog_->now() + kWatchdogPeriod);
        }
        startNextWriteLocked();
    });
}

} // namespace ble11x
} // namespace libble
