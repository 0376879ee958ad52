/*
 * Tracks one upload's outcome for waiters on other threads. The state leaves Sending once, for
 * Done or Failed, and whichever change comes first under the mutex stands. Every change notifies
 * wait(), which measures silence since the last completed write, not total upload time.
 */
#include "hub/ClassifierUpload.h"

#include <stdexcept>
#include <string>

namespace zizidu {

ClassifierUpload::ClassifierUpload()
    : lastProgress_(Clock::now())
{
}

void ClassifierUpload::advanced()
{
    std::lock_guard<std::mutex> lock(mutex_);
    lastProgress_ = Clock::now();
    changed_.notify_all();
}

void ClassifierUpload::succeed()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::Sending)
        return;
    state_ = State::Done;
    changed_.notify_all();
}

void ClassifierUpload::fail(const std::string& message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::Sending)
        return;
    state_ = State::Failed;
    message_ = message;
    changed_.notify_all();
}

ClassifierUpload::State ClassifierUpload::state() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

void ClassifierUpload::wait(std::chrono::milliseconds stallLimit)
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (state_ == State::Sending) {
        // Worked out afresh on each pass, so advanced() moves it: with a limit of 5000 ms and a
        // write completing at 3 s, the deadline goes from 5 s to 8 s.
        const Clock::time_point deadline = lastProgress_ + stallLimit;
        if (Clock::now() >= deadline) {
            state_ = State::Failed;
            const auto count = stallLimit.count();
            message_ = "The armband stopped taking the classifier (no write completed for " +
                       (count % 1000 == 0 ? std::to_string(count / 1000) + " s)" : std::to_string(count) + " ms)");
            break;
        }
        changed_.wait_until(lock, deadline);
    }
    if (state_ == State::Failed)
        throw std::runtime_error(message_);
}

} // namespace zizidu
