#pragma once

#include "ble/ble11x/ISerialPort.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/serial_port.hpp>

namespace libble {
namespace ble11x {

// A tty over boost.asio: raw 8N1 (asio's own setting on open), flushed of stale
// bytes on open and held exclusively (TIOCEXCL) so that no second process can
// open it meanwhile. Baud rate and flow control stay as the system has them.
class AsioSerialPort : public ISerialPort {
public:
    explicit AsioSerialPort(boost::asio::io_context& io);

    // Throws boost::system::system_error whose text carries the path and the
    // system's message; a permission failure also names the fix.
    void open(const std::string& portName) override;
    void close() override;
    bool isOpen() const override;
    void asyncRead(std::uint8_t* buffer, std::size_t length, CompletionHandler handler) override;
    void asyncReadSome(std::uint8_t* buffer, std::size_t capacity, CompletionHandler handler) override;
    void asyncWrite(const std::uint8_t* buffer, std::size_t length, CompletionHandler handler) override;

private:
    boost::asio::serial_port port_;
};

} // namespace ble11x
} // namespace libble
