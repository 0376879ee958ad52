/*
 * Forwards lines to a sink while counting them against two caps, one per outermost entry and one
 * per time window. write() tests the window first, so a line over both caps is counted as dropped
 * only once. beginEntry() and endEntry() must be paired, because the depth decides when the entry
 * counters restart and report.
 */
#include "scripting/ScriptOutputLimiter.h"

#include <utility>

ScriptOutputLimiter::ScriptOutputLimiter(ScriptOutputCallback sink, TimeSource now)
    : sink_(std::move(sink))
    , now_(std::move(now))
    , windowStart_(now_())
{
}

std::string ScriptOutputLimiter::droppedLine(long long count)
{
    return "Console output limit reached: " + std::to_string(count) + (count == 1 ? " line" : " lines") +
           " dropped.";
}

void ScriptOutputLimiter::reportDropped(long long& count)
{
    if (count == 0)
        return;
    const long long dropped = count;
    // Zeroed before the sink runs, so a sink that writes back here cannot report the same lines
    // again.
    count = 0;
    if (sink_)
        sink_(droppedLine(dropped));
}

void ScriptOutputLimiter::rollWindow()
{
    const auto now = now_();
    if (now - windowStart_ < kWindow)
        return;
    windowStart_ = now;
    windowLines_ = 0;
    reportDropped(windowDropped_);
}

void ScriptOutputLimiter::write(const char* text, std::size_t length)
{
    rollWindow();
    if (windowLines_ >= kLinesPerWindow) {
        ++windowDropped_;
        return;
    }
    if (depth_ > 0 && entryLines_ >= kLinesPerEntry) {
        ++entryDropped_;
        return;
    }
    ++windowLines_;
    if (depth_ > 0)
        ++entryLines_;
    if (!sink_)
        return;
    if (length > kMaxLineBytes)
        sink_(std::string(text, kMaxLineBytes) + "...");
    else
        sink_(std::string(text, length));
}

void ScriptOutputLimiter::beginEntry()
{
    if (depth_++ > 0)
        return;
    entryLines_ = 0;
    entryDropped_ = 0;
    rollWindow();
}

void ScriptOutputLimiter::endEntry()
{
    if (depth_ == 0 || --depth_ > 0)
        return;
    // The notice goes straight to the sink and uses up neither cap.
    reportDropped(entryDropped_);
    rollWindow();
}
