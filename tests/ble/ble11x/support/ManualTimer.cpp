/*
 * Keeps a deadline and turns each wait into an entry on the shared clock, filed under this timer's
 * address. The timer's mutex is taken before the clock's, and the clock never calls into a timer
 * while holding its own.
 */
#include "tests/ble/ble11x/support/ManualTimer.h"

#include <boost/asio/error.hpp>

namespace libble {
namespace ble11x {
namespace test {

ManualTimer::ManualTimer(ManualClock& clock)
    : clock_(clock)
{
}

ManualTimer::~ManualTimer()
{
    // The returned handlers are discarded uncalled, and no entry stays behind under an address
    // that a later timer could reuse.
    clock_.takeWaits(this);
}

ITimer::TimePoint ManualTimer::now() const
{
    return TimePoint(std::chrono::duration_cast<TimePoint::duration>(clock_.now()));
}

std::chrono::microseconds ManualTimer::expiresFromNow() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hasDeadline_)
        return std::chrono::microseconds::max();
    // Negative once the deadline has passed: a deadline of 50 at time 80 gives -30.
    return deadline_ - clock_.now();
}

void ManualTimer::expiresFromNow(std::chrono::microseconds duration)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hasDeadline_ = true;
        deadline_ = clock_.now() + duration;
    }
    // Pending waits carry their own copy of the old deadline, so they are aborted rather than
    // moved.
    cancel();
}

void ManualTimer::cancel()
{
    for (auto& handler : clock_.takeWaits(this))
        clock_.post([handler = std::move(handler)] { handler(boost::asio::error::operation_aborted); });
}

void ManualTimer::asyncWait(WaitHandler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A deadline that is due exactly now counts as passed. The handler is posted, so it never runs
    // inside asyncWait().
    if (hasDeadline_ && deadline_ <= clock_.now()) {
        clock_.post([handler = std::move(handler)] { handler(boost::system::error_code()); });
        return;
    }
    // Without a deadline the wait lasts until one is set.
    clock_.addWait(this, hasDeadline_ ? deadline_ : ManualClock::Duration::max(), std::move(handler));
}

} // namespace test
} // namespace ble11x
} // namespace libble
