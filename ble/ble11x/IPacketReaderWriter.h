#pragma once

#include "ble/ble11x/IPacketSender.h"
#include "ble/ble11x/IPacketSource.h"

#include <functional>
#include <string>

namespace libble {
namespace ble11x {

// The packet link over one serial port.
class IPacketReaderWriter : public IPacketSender, public IPacketSource {
public:
    // Kinds of link failure, with the message the error handler receives.
    enum class ErrorType {
        PortOpenFailed = 0,      // what() of the exception that opening the port raised
        HeaderReadFailed = 1,    // the system's message for the read error
        PayloadReadFailed = 2,   // the system's message for the read error
        DongleNotResponding = 3, // "Dongle stopped responding"
        OtherError = 4,          // "Unknown connection error[: <what()>]"
    };
    using ErrorHandler = std::function<void(ErrorType, const std::string&)>;

    ~IPacketReaderWriter() override = default;

    // Opens the port and starts reading and the watchdog; a no-op when open.
    // An open failure goes to the error handler as PortOpenFailed.
    virtual void open() = 0;
    // Closes the port without a report.
    virtual void close() = 0;
    // The handler runs on the I/O thread (or, for PortOpenFailed, on the thread
    // calling open()), with no lock of the link held.
    virtual void setErrorHandler(ErrorHandler handler) = 0;
    // False before open(), after close() and once the link has failed.
    virtual bool isOpen() const = 0;
};

} // namespace ble11x
} // namespace libble
