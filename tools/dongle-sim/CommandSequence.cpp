/*
 * Feeds queued lines to a callback in order, and pauses the queue on a timer at a wait line.
 */
#include "tools/dongle-sim/CommandSequence.h"

#include <sstream>

namespace vavsim {

CommandSequence::CommandSequence(TimerQueue& timers, std::function<void(const std::string&)> execute)
    : timers_(timers)
    , execute_(std::move(execute))
{
}

CommandSequence::~CommandSequence()
{
    // The wait callback captures this, so it must not fire after destruction.
    timers_.cancel(waitTimer_);
}

void CommandSequence::push(const std::string& line)
{
    lines_.push_back(line);
    pump();
}

void CommandSequence::pump()
{
    while (waitTimer_ == 0 && !lines_.empty()) {
        const std::string line = lines_.front();
        lines_.pop_front();
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        long long ms = -1;
        // "wait 250" arms a 250000 us timer; a malformed or negative wait goes to execute_ like
        // other lines.
        if (verb == "wait" && (words >> ms) && ms >= 0) {
            waitTimer_ = timers_.after(ms * 1000, [this] {
                waitTimer_ = 0;
                pump();
            });
            continue;
        }
        execute_(line);
    }
}

} // namespace vavsim
