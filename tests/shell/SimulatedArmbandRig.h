#pragma once

#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/QHub.h"
#include "bridge/modes/VavModeInterpreter.h"
#include "tests/bridge/support/ActiveOrvsKeeper.h"
#include "tests/tools/support/SimulatedDongle.h"

#include <QPointer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QVav;

namespace shelltest {

// Generous for sanitizer builds on a loaded machine; only a failing test
// waits this long.
constexpr std::chrono::milliseconds kArmbandWait = std::chrono::seconds(60);

// One armband on a simulated dongle, reached through the real transport, hub
// and bridge, and followed as the application follows it: a register of
// active armbands fed by the event handler, and a mode interpreter applying
// modes on every connection. Starts the window test application first.
struct SimulatedArmbandRig {
    explicit SimulatedArmbandRig(std::vector<std::string> simulatorArguments = {});
    ~SimulatedArmbandRig();

    // Whether the simulator reported a MODE line for armband 0 holding
    // `fields` ("emg=3 imu=3") since the last match.
    bool waitForModes(const std::string& fields);

    std::unique_ptr<vavtest::SimulatedDongle> dongle;
    ActiveOrvs orvs;
    VavModeInterpreter interpreter;
    std::unique_ptr<QHub> hub;
    std::unique_ptr<bridgetest::ActiveOrvsKeeper> handler;
    QPointer<QVav> vav;
    std::uint64_t mac = 0;
    // Whether the armband was reached and attached.
    bool ready = false;
};

} // namespace shelltest
