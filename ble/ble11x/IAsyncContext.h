#pragma once

#include "ble/ble11x/ISerialPortFactory.h"
#include "ble/ble11x/ITimerFactory.h"

#include <functional>

namespace libble {
namespace ble11x {

// An I/O context with one thread that runs every completion of the ports and
// timers it makes.
class IAsyncContext : public ISerialPortFactory, public ITimerFactory {
public:
    ~IAsyncContext() override = default;

    // Runs `function` on the I/O thread, later; callable from any thread.
    virtual void post(std::function<void()> function) = 0;
};

} // namespace ble11x
} // namespace libble
