/*
 * Sends queued requests one after another on a worker thread that the first post starts. Posting
 * adds to the queue under the mutex and wakes the worker, which takes the front request, writes it
 * with the mutex released, then calls the hook. One condition variable serves both directions: it
 * wakes the worker for new work or a stop, and tells a stopping thread that the queue is empty and
 * the worker idle.
 */
#include "hub/training/HttpPoster.h"

#include <exception>
#include <utility>

namespace zizidu::training {

HttpPoster::HttpPoster(std::chrono::milliseconds deadline, std::size_t capacity, std::size_t byteCapacity)
    : capacity_(capacity)
    , byteCapacity_(byteCapacity)
    , deadline_(deadline)
{
}

HttpPoster::~HttpPoster()
{
    stop();
}

bool HttpPoster::post(HttpRequest request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t size = request.body.size();
    // Subtracting cannot wrap, because queuedBytes_ never exceeds byteCapacity_, while adding size
    // could overflow under the SIZE_MAX default. With a capacity of 100 and 70 bytes queued, a
    // body of 30 fits and one of 31 is dropped.
    if (stopping_ || queue_.size() >= capacity_ || size > byteCapacity_ - queuedBytes_) {
        ++dropped_;
        return false;
    }
    try {
        if (!worker_.joinable())
            worker_ = std::thread([this] { work(); });
    } catch (const std::exception&) {
        // No thread to be had: the post is dropped, the caller goes on.
        ++dropped_;
        return false;
    }
    queue_.push_back(std::move(request));
    queuedBytes_ += size;
    changed_.notify_all();
    return true;
}

std::size_t HttpPoster::queued() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

std::size_t HttpPoster::queuedBytes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queuedBytes_;
}

void HttpPoster::stop(std::chrono::milliseconds grace)
{
    std::thread worker;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!worker_.joinable())
            return;
        stopping_ = true;
        changed_.notify_all();
        if (!changed_.wait_for(lock, grace, [this] { return queue_.empty() && !busy_; })) {
            dropped_ += queue_.size();
            queue_.clear();
            queuedBytes_ = 0;
            // Stopping the context makes the worker's blocking write return "cancelled"; running_
            // is null while no write is under way.
            if (running_)
                running_->stop();
        }
        // Moving the handle out lets a later post start a new thread, and the join happens
        // unlocked because the worker needs the mutex to finish.
        worker = std::move(worker_);
    }
    worker.join();
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
}

void HttpPoster::setCompletionHook(CompletionHook hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}

void HttpPoster::setDeadline(std::chrono::milliseconds deadline)
{
    std::lock_guard<std::mutex> lock(mutex_);
    deadline_ = deadline;
}

void HttpPoster::work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return !queue_.empty() || stopping_; });
        // A stop alone does not end the loop: requests still queued are sent first, which is how
        // the grace period drains them.
        if (queue_.empty())
            return;
        HttpRequest request = std::move(queue_.front());
        queue_.pop_front();
        queuedBytes_ -= request.body.size();
        auto io = std::make_shared<boost::asio::io_context>();
        running_ = io;
        busy_ = true;
        const std::chrono::milliseconds deadline = deadline_;
        lock.unlock();

        Outcome outcome{request.path, writeHttpRequest(request, *io, deadline)};

        lock.lock();
        running_.reset();
        const CompletionHook hook = hook_;
        lock.unlock();
        if (hook)
            hook(outcome);
        lock.lock();
        // Idle only after the hook, so stop() returning means every hook of
        // a finished post has run.
        busy_ = false;
        changed_.notify_all();
    }
}

} // namespace zizidu::training
