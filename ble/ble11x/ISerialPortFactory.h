/*
 * Abstract maker of serial ports; the caller owns each returned port through its unique_ptr.
 */
#pragma once

#include "ble/ble11x/ISerialPort.h"

#include <memory>

namespace libble {
namespace ble11x {

class ISerialPortFactory {
public:
    virtual ~ISerialPortFactory() = default;

    virtual std::unique_ptr<ISerialPort> createSerialPort() = 0;
};

} // namespace ble11x
} // namespace libble
