#pragma once

#include "hub/training/HttpRequest.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zizidu::training {

// Sends requests in the background, one at a time on a worker thread of its
// own, in the order they were posted. Nobody waits for a post or is told of
// its outcome, except through the completion hook. Unlike a detached thread
// per post, the worker's life is bounded: stop() (and the destructor) gives
// the posts a short grace, cancels what is left and joins the worker.
//
// Threads: every member may be called from any thread except the worker's
// (the completion hook must not call stop()). The hook runs on the worker.
class HttpPoster {
public:
    struct Outcome {
        std::string path;
        // Empty when the request was written; otherwise what went wrong.
        std::string error;
    };
    using CompletionHook = std::function<void(const Outcome&)>;

    // The longest a post may take in all: name lookup, connect and write.
    static constexpr std::chrono::milliseconds kDeadline{120000};

    // `deadline`: how long one post may take in all (writeHttpRequest).
    // `capacity` posts, holding at most `byteCapacity` bytes of body between
    // them, may wait; more are dropped.
    explicit HttpPoster(std::chrono::milliseconds deadline = kDeadline, std::size_t capacity = 16,
                        std::size_t byteCapacity = SIZE_MAX);
    // stop() with the default grace.
    ~HttpPoster();

    HttpPoster(const HttpPoster&) = delete;
    HttpPoster& operator=(const HttpPoster&) = delete;

    // Queues `request` and returns at once. False when it was dropped: the
    // queue is full, or a stop() is under way.
    bool post(HttpRequest request);

    // Lets queued and running posts finish for up to `grace`, then drops the
    // queued ones, cancels the running one and joins the worker. A name
    // lookup under way is left to finish on its helper thread.
    // Posts made after stop() returns start a new worker.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(2));

    void setCompletionHook(CompletionHook hook);
    // For posts started from now on (tests of a process-wide poster).
    void setDeadline(std::chrono::milliseconds deadline);

    // Posts refused so far (queue full, or posted during a stop()).
    std::size_t dropped() const { return dropped_.load(); }
    // Posts waiting, and their body bytes.
    std::size_t queued() const;
    std::size_t queuedBytes() const;

private:
    void work();

    const std::size_t capacity_;
    const std::size_t byteCapacity_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::chrono::milliseconds deadline_;
    std::deque<HttpRequest> queue_;
    std::size_t queuedBytes_ = 0;
    std::atomic<std::size_t> dropped_{0};
    std::thread worker_;
    std::shared_ptr<boost::asio::io_context> running_;
    bool busy_ = false;
    bool stopping_ = false;
    CompletionHook hook_;
};

} // namespace zizidu::training
