#pragma once

#include "ble/ble11x/ITimer.h"

#include <memory>

namespace libble {
namespace ble11x {

class ITimerFactory {
public:
    virtual ~ITimerFactory() = default;

    // A timer with no deadline.
    virtual std::unique_ptr<ITimer> createTimer() = 0;
};

} // namespace ble11x
} // namespace libble
