/*
 * Keeps one pending read, a queue of inbound bytes and a list of unfinished writes under one
 * mutex, and advances them in steps posted to the context. Reads pass through startRead() to
 * pumpRead(), which deliver() and failRead() schedule again; writes pass through stepWrite(),
 * which reposts itself until done. Handlers run with the mutex released, so they may start the
 * next operation on the port. close() ends operations with an abort, while abandon() discards
 * those still held here.
 */
#include "tests/ble/ble11x/support/FakeSerialPort.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <utility>

namespace libble {
namespace ble11x {
namespace test {

FakeSerialPort::FakeSerialPort(IAsyncContext& context)
    : context_(context)
{
}

FakeSerialPort::~FakeSerialPort() = default;

// Posts a function that is skipped if the port has been destroyed by the time it runs, which is
// what lets callers capture `this`. The weak token does not keep the port alive, so destruction
// must not overlap a running function.
template <typename Function>
void FakeSerialPort::postAlive(Function&& function)
{
    context_.post([token = std::weak_ptr<int>(lifeToken_), function = std::forward<Function>(function)]() mutable {
        if (!token.expired())
            function();
    });
}

void FakeSerialPort::open(const std::string& portName)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (openError_) {
        // The error is used once: it is cleared before the throw, so the following open()
        // succeeds. A failed open leaves the open count and port name as they were.
        const auto error = openError_;
        openError_.clear();
        throw boost::system::system_error(error, "Cannot open serial port " + portName);
    }
    open_ = true;
    portName_ = portName;
    ++openCount_;
}

void FakeSerialPort::close()
{
    std::unique_ptr<PendingRead> read;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = false;
        // Taking the read out under the lock means a pump already queued finds nothing to fill.
        read = std::move(read_);
        // Writes are only marked, not removed: each still has a step queued, which takes it off
        // the list and reports the abort with the bytes moved so far.
        for (auto& write : writes_)
            write->aborted = true;
    }
    if (read) {
        postAlive([handler = std::move(read->handler), filled = read->filled] {
            handler(boost::asio::error::operation_aborted, filled);
        });
    }
}

bool FakeSerialPort::isOpen() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

void FakeSerialPort::asyncRead(std::uint8_t* buffer, std::size_t length, CompletionHandler handler)
{
    startRead(buffer, length, std::move(handler), false);
}

void FakeSerialPort::asyncReadSome(std::uint8_t* buffer, std::size_t capacity, CompletionHandler handler)
{
    startRead(buffer, capacity, std::move(handler), true);
}

void FakeSerialPort::startRead(std::uint8_t* buffer, std::size_t length, CompletionHandler handler, bool some)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (open_ && !read_) {
            read_ = std::make_unique<PendingRead>(PendingRead{ buffer, length, 0, std::move(handler), some });
            // A moved-from std::function has an unspecified value, so it is cleared explicitly; a
            // handler that is still set below means the read was refused.
            handler = nullptr;
        }
    }
    if (handler) {
        // Closed, or a second read while one is pending: both misuses.
        postAlive([handler = std::move(handler)] { handler(boost::asio::error::bad_descriptor, 0); });
        return;
    }
    schedulePump();
}

// Allows one queued pump at a time, however many deliveries arrive before it runs.
void FakeSerialPort::schedulePump()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pumpPosted_)
            return;
        pumpPosted_ = true;
    }
    postAlive([this] { pumpRead(); });
}

void FakeSerialPort::pumpRead()
{
    std::unique_ptr<PendingRead> done;
    boost::system::error_code error;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared before looking at the queue, so bytes that arrive after this step schedule a
        // pump of their own.
        pumpPosted_ = false;
        if (!read_ || abandoned_)
            return;
        // Takes no more than the read still needs: with length 8, 3 filled and 10 bytes queued, 5
        // are copied and 5 stay for the next read.
        const std::size_t count = std::min(read_->length - read_->filled, inbound_.size());
        std::copy_n(inbound_.begin(), count, read_->buffer + read_->filled);
        inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(count));
        read_->filled += count;
        // A partial read hands over what has arrived; an error waits for the
        // read after it, as on a tty.
        if (read_->filled == read_->length || (read_->some && read_->filled > 0)) {
            done = std::move(read_);
        } else if (readError_) {
            // Reached only when the read cannot complete with data. A full read of 4 that has 2
            // bytes ends with the error and a count of 2.
            error = readError_;
            readError_.clear();
            done = std::move(read_);
        }
    }
    // Called after the lock is released, because a handler that starts another read locks the same
    // mutex.
    if (done)
        done->handler(error, done->filled);
}

void FakeSerialPort::asyncWrite(const std::uint8_t* buffer, std::size_t length, CompletionHandler handler)
{
    auto write = std::make_shared<Write>(Write{ buffer, length, 0, false, std::move(handler) });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A write on a closed port takes the normal path as already aborted, so its handler gets
        // operation_aborted and 0 bytes from a posted step.
        if (!open_)
            write->aborted = true;
        writes_.push_back(write);
        // Measured after the insertion, so a lone write counts as 1 and anything higher means an
        // overlap.
        maxInFlight_ = std::max(maxInFlight_, writes_.size());
    }
    postAlive([this, write] { stepWrite(write); });
}

void FakeSerialPort::stepWrite(const std::shared_ptr<Write>& write)
{
    bool finished = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Must come before the removal below: abandon() empties the list, and erasing the end
        // iterator that find() would then return is undefined.
        if (abandoned_)
            return;
        if (!write->aborted) {
            const std::size_t left = write->length - write->done;
            // With a chunk size of 4, a write of 10 bytes moves 4, 4 and 2.
            const std::size_t count = writeChunk_ == 0 ? left : std::min(writeChunk_, left);
            // Read the caller's buffer only now, as a real port would: it must
            // still be alive.
            written_.insert(written_.end(), write->buffer + write->done, write->buffer + write->done + count);
            write->done += count;
        }
        finished = write->aborted || write->done == write->length;
        if (finished)
            writes_.erase(std::find(writes_.begin(), writes_.end(), write));
    }
    if (!finished) {
        // Goes behind whatever is already queued, so the steps of two overlapping writes alternate
        // and their bytes mix.
        postAlive([this, write] { stepWrite(write); });
        return;
    }
    const boost::system::error_code error
        = write->aborted ? boost::system::error_code(boost::asio::error::operation_aborted) : boost::system::error_code();
    write->handler(error, write->done);
}

void FakeSerialPort::failNextOpen(boost::system::error_code error)
{
    std::lock_guard<std::mutex> lock(mutex_);
    openError_ = error;
}

// Bytes delivered while no read is pending stay queued; the next read schedules its own pump to
// collect them.
void FakeSerialPort::deliver(const std::vector<std::uint8_t>& bytes)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        inbound_.insert(inbound_.end(), bytes.begin(), bytes.end());
    }
    schedulePump();
}

void FakeSerialPort::failRead(boost::system::error_code error)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        readError_ = error;
    }
    schedulePump();
}

void FakeSerialPort::setWriteChunkSize(std::size_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    writeChunk_ = bytes;
}

std::vector<std::uint8_t> FakeSerialPort::written() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

std::vector<std::uint8_t> FakeSerialPort::takeWritten()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Copying out and emptying happen under one lock, so bytes written in between cannot be lost.
    return std::exchange(written_, {});
}

std::size_t FakeSerialPort::maxWritesInFlight() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return maxInFlight_;
}

std::size_t FakeSerialPort::openCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return openCount_;
}

std::string FakeSerialPort::portName() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return portName_;
}

// Steps already queued still run, but find the flag set and return without calling a handler.
void FakeSerialPort::abandon()
{
    std::lock_guard<std::mutex> lock(mutex_);
    abandoned_ = true;
    open_ = false;
    read_.reset();
    writes_.clear();
}

} // namespace test
} // namespace ble11x
} // namespace libble
