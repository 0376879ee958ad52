#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace zizidu {

// How far one custom classifier upload has gone: the session that sends it
// tells it of each of its writes that completed and of how it ended; a
// caller may wait for the end on another thread. It outlives the session's
// interest in it, so a waiter never touches the session.
//
// Threads: any; its own mutex guards it.
class ClassifierUpload {
public:
    enum class State { Sending, Done, Failed };

    ClassifierUpload();

    // One of the upload's writes completed: the upload still moves.
    void advanced();
    void succeed();
    // The first outcome stands; later ones are ignored.
    void fail(const std::string& message);

    State state() const;

    // Blocks until the upload ended, or until no write of it has completed
    // for `stallLimit`, which fails it. Throws std::runtime_error with the
    // reason when it failed.
    void wait(std::chrono::milliseconds stallLimit);

private:
    using Clock = std::chrono::steady_clock;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Sending;
    std::string message_;
    Clock::time_point lastProgress_;
};

} // namespace zizidu
