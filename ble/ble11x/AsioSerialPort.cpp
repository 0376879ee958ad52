/*
 * Opens a tty, claims it and passes reads and writes to boost.asio, whose handlers run on the
 * threads that run the io_context. open() must succeed before any transfer, and buffers are not
 * copied, so they must outlive their operation.
 */
#include "ble/ble11x/AsioSerialPort.h"

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

#include <cerrno>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>

namespace libble {
namespace ble11x {

namespace {

// The system_error constructor appends the system's message to this text.
[[noreturn]] void throwOpenError(const boost::system::error_code& error, const std::string& portName)
{
    std::string what = "Cannot open serial port " + portName;
    if (error == boost::system::errc::permission_denied) {
        what += " (the user must be in the \"dialout\" group: sudo usermod -aG dialout $USER, then log in"
                " again; or install the udev rule 70-vez-urezora-dongle.rules that comes with the program into"
                " /etc/udev/rules.d and plug the dongle in again)";
    }
    throw boost::system::system_error(error, what);
}

} // namespace

AsioSerialPort::AsioSerialPort(boost::asio::io_context& io)
    : port_(io)
{
}

void AsioSerialPort::open(const std::string& portName)
{
    // The non-throwing overload lets the port name be added to the error.
    boost::system::error_code error;
    port_.open(portName, error);
    if (error)
        throwOpenError(error, portName);

    const int fd = port_.native_handle();
    // Exclusive: another process (a modem manager probing new ttys, a second
    // instance) must not write into the command stream.
    if (::ioctl(fd, TIOCEXCL) != 0 || ::tcflush(fd, TCIOFLUSH) != 0) {
        // errno is saved before close(), which could overwrite it; the result of close() is
        // ignored so that the first failure is the one reported.
        error.assign(errno, boost::system::system_category());
        boost::system::error_code ignored;
        port_.close(ignored);
        throwOpenError(error, portName);
    }
}

void AsioSerialPort::close()
{
    port_.close();
}

bool AsioSerialPort::isOpen() const
{
    return port_.is_open();
}

// Completes once exactly length bytes have arrived, or on an error.
void AsioSerialPort::asyncRead(std::uint8_t* buffer, std::size_t length, CompletionHandler handler)
{
    boost::asio::async_read(port_, boost::asio::buffer(buffer, length), std::move(handler));
}

// Completes as soon as some bytes are there, possibly fewer than capacity.
void AsioSerialPort::asyncReadSome(std::uint8_t* buffer, std::size_t capacity, CompletionHandler handler)
{
    port_.async_read_some(boost::asio::buffer(buffer, capacity), std::move(handler));
}

// May take several partial writes, so the next write must wait for this handler or their bytes
// could interleave.
void AsioSerialPort::asyncWrite(const std::uint8_t* buffer, std::size_t length, CompletionHandler handler)
{
    boost::asio::async_write(port_, boost::asio::buffer(buffer, length), std::move(handler));
}

} // namespace ble11x
} // namespace libble
