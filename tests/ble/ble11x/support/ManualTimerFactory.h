#pragma once

#include "ble/ble11x/ITimerFactory.h"

#include "tests/ble/ble11x/support/ManualClock.h"

namespace libble {
namespace ble11x {
namespace test {

// Makes ManualTimers on one clock.
class ManualTimerFactory : public ITimerFactory {
public:
    explicit ManualTimerFactory(ManualClock& clock);

    std::unique_ptr<ITimer> createTimer() override;

private:
    ManualClock& clock_;
};

} // namespace test
} // namespace ble11x
} // namespace libble
