#pragma once

#include "tools/dongle-sim/CommandSequence.h"
#include "tools/dongle-sim/ConsoleCommands.h"
#include "tools/dongle-sim/DongleModel.h"
#include "tools/dongle-sim/FaultSettings.h"
#include "tools/dongle-sim/FrameDecoder.h"
#include "tools/dongle-sim/PseudoTerminal.h"
#include "tools/dongle-sim/Reporter.h"
#include "tools/dongle-sim/SerialOutput.h"
#include "tools/dongle-sim/SimulatedArmband.h"
#include "tools/dongle-sim/SimulatorOptions.h"
#include "tools/dongle-sim/TimerQueue.h"

#include <cstdio>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vavsim {

// The simulator program: one thread, one poll loop over the pty master and
// standard input, every other activity a deadline in the timer queue.
class SimulatorApp {
public:
    explicit SimulatorApp(const SimulatorOptions& options);
    ~SimulatorApp();
    SimulatorApp(const SimulatorApp&) = delete;
    SimulatorApp& operator=(const SimulatorApp&) = delete;

    // Returns the exit status.
    int run();

private:
    void plugIn();
    void unplug();
    void publishLink();
    void removeLink();
    void readMaster();
    void readInput();
    void demoStep();
    void setDemo(bool on);
    void loadScript();

    SimulatorOptions options_;
    FaultSettings faults_;
    Reporter reporter_;
    TimerQueue timers_;
    SerialOutput output_;
    std::vector<std::unique_ptr<SimulatedArmband>> armbands_;
    DongleModel dongle_;
    PseudoTerminal pty_;
    FrameDecoder decoder_;
    ConsoleCommands commands_;
    CommandSequence input_;
    CommandSequence script_;
    std::string inputLine_;
    bool inputOpen_ = true;
    bool quit_ = false;
    pid_t parent_;
    int demoPose_ = 0;
    bool demoOn_ = false;
    // A step is waiting in the timer queue (one at most, however often the
    // demo is turned off and on).
    bool demoScheduled_ = false;
    // Armbands (by index) the demo's last step left showing a pose other
    // than rest: stopping the demo puts them back at rest.
    std::vector<bool> demoPosed_;
    std::FILE* stamps_ = nullptr; // --stamp-writes
};

} // namespace vavsim
