#pragma once

#include "ble/ble11x/IAsyncContext.h"
#include "ble/ble11x/ISerialPort.h"

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace libble {
namespace ble11x {
namespace test {

// A scripted serial line. The test delivers the bytes the port reads (in any
// chunking), injects read errors, and inspects what was written; completions
// are posted to the context, never run inside the call that started them.
// Writes can be made to move a few bytes per step, so that overlapping writes
// would interleave their bytes as on a real tty; maxWritesInFlight() tells
// whether they ever overlapped.
class FakeSerialPort : public ISerialPort {
public:
    explicit FakeSerialPort(IAsyncContext& context);
    ~FakeSerialPort() override;

    void open(const std::string& portName) override;
    void close() override;
    bool isOpen() const override;
    void asyncRead(std::uint8_t* buffer, std::size_t length, CompletionHandler handler) override;
    void asyncReadSome(std::uint8_t* buffer, std::size_t capacity, CompletionHandler handler) override;
    void asyncWrite(const std::uint8_t* buffer, std::size_t length, CompletionHandler handler) override;

    // Test side; any thread.
    // The next open() throws boost::system::system_error with `error`.
    void failNextOpen(boost::system::error_code error);
    // Bytes that reads will return, after those delivered earlier.
    void deliver(const std::vector<std::uint8_t>& bytes);
    // The pending read, or the next one, ends with `error` (e.g. EIO, or
    // boost::asio::error::eof for a vanished device).
    void failRead(boost::system::error_code error);
    // 0 (the default): a write completes in one step; otherwise it moves at
    // most this many bytes per step.
    void setWriteChunkSize(std::size_t bytes);
    std::vector<std::uint8_t> written() const;
    // Returns what was written and forgets it.
    std::vector<std::uint8_t> takeWritten();
    std::size_t maxWritesInFlight() const;
    std::size_t openCount() const;
    std::string portName() const;
    // Drops every pending completion without calling it: its owner is gone.
    void abandon();

private:
    struct PendingRead {
        std::uint8_t* buffer;
        std::size_t length;
        std::size_t filled;
        CompletionHandler handler;
        // Completes with whatever has arrived rather than a full buffer.
        bool some;
    };
    struct Write {
        const std::uint8_t* buffer;
        std::size_t length;
        std::size_t done;
        bool aborted;
        CompletionHandler handler;
    };

    void startRead(std::uint8_t* buffer, std::size_t length, CompletionHandler handler, bool some);
    void schedulePump();
    void pumpRead();
    void stepWrite(const std::shared_ptr<Write>& write);
    template <typename Function>
    void postAlive(Function&& function);

    IAsyncContext& context_;
    mutable std::mutex mutex_;
    bool open_ = false;
    bool abandoned_ = false;
    std::string portName_;
    std::size_t openCount_ = 0;
    boost::system::error_code openError_;

    std::deque<std::uint8_t> inbound_;
    std::unique_ptr<PendingRead> read_;
    boost::system::error_code readError_;
    bool pumpPosted_ = false;

    std::vector<std::shared_ptr<Write>> writes_;
    std::size_t writeChunk_ = 0;
    std::size_t maxInFlight_ = 0;
    std::vector<std::uint8_t> written_;

    std::shared_ptr<int> lifeToken_ = std::make_shared<int>(0);
};

} // namespace test
} // namespace ble11x
} // namespace libble
