#pragma once

#include "tests/tools/support/SimulatedDongle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

class QHub;
class QVav;

namespace vavtest {

// The start-up every end-to-end test on the simulated dongle goes through,
// in two steps, since some tests build their collaborators in between. Both
// run the event loop while they wait (the hub's events arrive through it).

// Points hubs built from now on at `dongle` (VAV_CONNECT_DONGLE_PORT set,
// VAV_CONNECT_MOCK_HOST unset), resets `hub`, runs `afterReset` (what the
// application does after every reset, such as choosing a locking policy) and
// waits until the hub has reached the dongle. The variables stay set.
::testing::AssertionResult reachDongle(const SimulatedDongle& dongle, QHub& hub,
                                       std::chrono::milliseconds timeout,
                                       const std::function<void()>& afterReset = {});

// Attaches `hub` to any armband and waits until `armband()` (where the test
// finds it: the register, an app, a connector) gives one that is connected.
::testing::AssertionResult attachArmband(QHub& hub, const std::function<QVav*()>& armband,
                                         std::chrono::milliseconds timeout);

} // namespace vavtest
