#pragma once

#include "tools/dongle-sim/TimerQueue.h"

#include <deque>
#include <functional>
#include <string>

namespace vavsim {

// Runs command lines in order; "wait <ms>" holds back the lines after it
// without blocking the simulator. Standard input and a script file each
// have their own sequence.
class CommandSequence {
public:
    CommandSequence(TimerQueue& timers, std::function<void(const std::string&)> execute);
    ~CommandSequence();
    CommandSequence(const CommandSequence&) = delete;
    CommandSequence& operator=(const CommandSequence&) = delete;

    void push(const std::string& line);

private:
    void pump();

    TimerQueue& timers_;
    std::function<void(const std::string&)> execute_;
    std::deque<std::string> lines_;
    TimerQueue::Id waitTimer_ = 0;
};

} // namespace vavsim
