#include "ble/ble11x/AsioTimer.h"

namespace libble {
namespace ble11x {

AsioTimer::AsioTimer(boost::asio::io_context& io)
    // No deadline: a wait lasts until a deadline is set.
    : timer_(io, boost::asio::steady_timer::time_point::max())
{
}

ITimer::TimePoint AsioTimer::now() const
{
    return boost::asio::steady_timer::clock_type::now();
}

std::chrono::microseconds AsioTimer::expiresFromNow() const
{
    const auto expiry = timer_.expiry();
    if (expiry == boost::asio::steady_timer::time_point::max())
        return std::chrono::microseconds::max(); // max() - now() would overflow
    return std::chrono::duration_cast<std::chrono::microseconds>(expiry - boost::asio::steady_timer::clock_type::now());
}

void AsioTimer::expiresFromNow(std::chrono::microseconds duration)
{
    timer_.expires_after(duration);
}

void AsioTimer::cancel()
{
    timer_.cancel();
}

void AsioTimer::asyncWait(WaitHandler handler)
{
    timer_.async_wait(std::move(handler));
}

} // namespace ble11x
} // namespace libble
