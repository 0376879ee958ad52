#pragma once

#include "tools/dongle-sim/DongleModel.h"
#include "tools/dongle-sim/FaultSettings.h"
#include "tools/dongle-sim/Reporter.h"
#include "tools/dongle-sim/SimulatedArmband.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vavsim {

// Carries out one command line (from standard input or a script). Every
// command answers "OK <verb>" or "ERROR <reason>", so a test can wait for the
// effect of what it sent.
class ConsoleCommands {
public:
    struct Actions {
        std::function<void()> unplug;
        std::function<void()> replug;
        std::function<void()> quit;
        // Turns the demo's cycle (sync, then the six poses) on or off.
        std::function<void(bool)> demo;
    };

    ConsoleCommands(DongleModel& dongle, std::vector<std::unique_ptr<SimulatedArmband>>& armbands,
                    FaultSettings& faults, Reporter& reporter, Actions actions);

    void execute(const std::string& line);

    // Pose names as the commands take them, by wire code 0 to 5.
    static const char* const kPoseNames[6];

private:
    SimulatedArmband& armband(const std::vector<std::string>& words);

    DongleModel& dongle_;
    std::vector<std::unique_ptr<SimulatedArmband>>& armbands_;
    FaultSettings& faults_;
    Reporter& reporter_;
    Actions actions_;
};

} // namespace vavsim
