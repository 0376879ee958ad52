/*
 * Brings a hub and a simulated dongle together in two waits, reporting each failure as a gtest
 * result instead of throwing. The port goes into the environment before the hub is reset, and
 * attaching is meant to follow once the host is connected.
 */
#include "tests/tools/support/SimulatedDongleHub.h"

#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "tests/bridge/support/QtTestApp.h"

#include <cstdlib>

namespace vavtest {

::testing::AssertionResult reachDongle(const SimulatedDongle& dongle, QHub& hub,
                                       std::chrono::milliseconds timeout,
                                       const std::function<void()>& afterReset)
{
    ::unsetenv("VAV_CONNECT_MOCK_HOST");
    ::setenv("VAV_CONNECT_DONGLE_PORT", dongle.port().c_str(), 1);
    if (!hub.reset())
        return ::testing::AssertionFailure() << "the hub did not reset";
    // Runs between the reset and the wait, so its settings are in place before the connection is
    // awaited.
    if (afterReset)
        afterReset();
    if (!bridgetest::eventually([&] { return hub.isHostConnected(); }, timeout))
        return ::testing::AssertionFailure() << "the hub never reached the dongle";
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult attachArmband(QHub& hub, const std::function<QVav*()>& armband,
                                         std::chrono::milliseconds timeout)
{
    hub.attachToAny();
    if (!bridgetest::eventually(
            [&] {
                // Looked up afresh on every poll, because the armband may not exist yet when
                // waiting starts.
                QVav* vav = armband();
                return vav != nullptr && vav->isConnected();
            },
            timeout))
        return ::testing::AssertionFailure() << "no armband connected";
    return ::testing::AssertionSuccess();
}

} // namespace vavtest
