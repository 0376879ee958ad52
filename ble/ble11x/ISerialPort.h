#pragma once

#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace libble {
namespace ble11x {

// A serial port with asynchronous, whole-buffer transfers. Completion handlers
// run on the I/O thread of the context that made the port, never inside the
// call that started the transfer.
class ISerialPort {
public:
    // (error, bytes transferred)
    using CompletionHandler = std::function<void(const boost::system::error_code&, std::size_t)>;

    virtual ~ISerialPort() = default;

    // Throws (boost::system::system_error) when the port cannot be opened.
    virtual void open(const std::string& portName) = 0;
    // Pending transfers then complete with boost::asio::error::operation_aborted.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Completes once `length` bytes have been read into `buffer`, or on an error.
    // The buffer must stay valid until the handler has run.
    virtual void asyncRead(std::uint8_t* buffer, std::size_t length, CompletionHandler handler) = 0;
    // Completes with what has arrived, at least one byte and at most
    // `capacity`, or on an error. The buffer must stay valid until the
    // handler has run.
    virtual void asyncReadSome(std::uint8_t* buffer, std::size_t capacity, CompletionHandler handler) = 0;
    // Completes once all `length` bytes have been written, or on an error. The
    // buffer must stay valid until the handler has run. At most one write may
    // be in flight at a time.
    virtual void asyncWrite(const std::uint8_t* buffer, std::size_t length, CompletionHandler handler) = 0;
};

} // namespace ble11x
} // namespace libble
