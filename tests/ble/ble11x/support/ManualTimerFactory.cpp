/*
 * Binds each timer it makes to the clock it was given, which must therefore outlive the factory
 * and its timers.
 */
#include "tests/ble/ble11x/support/ManualTimerFactory.h"

#include "tests/ble/ble11x/support/ManualTimer.h"

namespace libble {
namespace ble11x {
namespace test {

ManualTimerFactory::ManualTimerFactory(ManualClock& clock)
    : clock_(clock)
{
}

std::unique_ptr<ITimer> ManualTimerFactory::createTimer()
{
    return std::make_unique<ManualTimer>(clock_);
}

} // namespace test
} // namespace ble11x
} // namespace libble
