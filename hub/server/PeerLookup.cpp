/*
 * Answers ownership queries directly from the kernel until one brings no conclusive answer, then
 * reads the socket tables for good. Connections then queue in waiting_, move to reading_ as one
 * batch and reach the reader thread as request_, which mutex_ guards. The result returns through
 * post_ to finishRead(), which starts the next batch.
 */
#include "hub/server/PeerLookup.h"

#include <pthread.h>

#include <utility>

namespace zizidu_server {

PeerLookup::PeerLookup(Post post, std::size_t maxWaiting, std::string procRoot)
    : post_(std::move(post))
    , maxWaiting_(maxWaiting)
    , procRoot_(std::move(procRoot))
{
}

PeerLookup::~PeerLookup()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that the reader cannot miss the wake between testing its
        // predicate and going to sleep.
        stop_ = true;
    }
    wake_.notify_one();
    if (reader_.joinable())
        reader_.join();
}

void PeerLookup::find(const TcpConnection& connection, Done done)
{
    if (!diagFailed_) {
        SocketOwner owner;
        const DiagAnswer answer = diag_ ? diag_(connection, owner) : socketDiag_.query(connection, owner);
        if (answer == DiagAnswer::Found) {
            done(owner);
            return;
        }
        if (answer == DiagAnswer::NotFound) {
            // The kernel also says "not found" when it has no handler for
            // the query: this end of the connection, which is surely there,
            // tells the two apart.
            SocketOwner ours;
            const DiagAnswer check = diag_ ? diag_(connection.reversed(), ours)
                                           : socketDiag_.query(connection.reversed(), ours);
            if (check == DiagAnswer::Found) {
                done(std::nullopt);
                return;
            }
        }
        // Reached on Failed, and on NotFound when our own end is not found either. Later calls
        // skip the query, as diagFailed_ is never cleared.
        fallBack();
    }
    if (waiting_.size() >= maxWaiting_) {
        const Done oldest = std::move(waiting_.front().done);
        waiting_.pop_front();
        oldest(std::nullopt);
    }
    waiting_.push_back(Waiter{connection, std::move(done)});
    if (!readInFlight_)
        startRead();
}

void PeerLookup::fallBack()
{
    diagFailed_ = true;
    if (log_)
        log_(kFallbackLine);
}

void PeerLookup::startRead()
{
    reading_.assign(std::make_move_iterator(waiting_.begin()), std::make_move_iterator(waiting_.end()));
    waiting_.clear();
    std::vector<TcpConnection> wanted;
    wanted.reserve(reading_.size());
    for (const Waiter& waiter : reading_)
        wanted.push_back(waiter.connection);
    readInFlight_ = true;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        request_ = std::move(wanted);
        requested_ = true;
    }
    wake_.notify_one();
    // The thread starts with the first read. The earlier wake is not lost on it, since the reader
    // tests requested_ before it sleeps.
    if (!reader_.joinable())
        reader_ = std::thread([this] { readLoop(); });
}

void PeerLookup::readLoop()
{
    pthread_setname_np(pthread_self(), "vav-sdk-peers");
    for (;;) {
        std::vector<TcpConnection> wanted;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return requested_ || stop_; });
            if (stop_)
                return;
            wanted.swap(request_);
            requested_ = false;
        }
        // Runs without the mutex, so the destructor can set stop_ meanwhile and cut the read
        // short.
        auto owners = readSocketTable(procRoot_, wanted, &stop_);
        if (stop_)
            return;
        post_([this, owners = std::move(owners)] { finishRead(owners); });
    }
}

void PeerLookup::finishRead(const std::vector<std::optional<SocketOwner>>& owners)
{
    std::vector<Waiter> answered;
    // Emptied before startRead() refills reading_ and before any callback runs, since a callback
    // may call find() again.
    answered.swap(reading_);
    readInFlight_ = false;
    if (!waiting_.empty())
        startRead();
    for (std::size_t i = 0; i < answered.size(); ++i)
        answered[i].done(i < owners.size() ? owners[i] : std::nullopt);
}

} // namespace zizidu_server
