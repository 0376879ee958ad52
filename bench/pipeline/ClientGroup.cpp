/*
 * Spreads clients over worker threads, one io_context per thread, and takes both down in a fixed
 * order. connect() creates or picks a worker and builds the client on its io_context; close()
 * starts the closing handshakes together, waits for them, stops and joins the workers, and then
 * destroys the clients.
 */
#include "bench/pipeline/ClientGroup.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <exception>
#include <thread>

namespace vavbench {

struct ClientGroup::Worker {
    boost::asio::io_context io;
    // Keeps run() from returning while no client has work pending. The thread is declared last, so
    // both members exist before it uses them.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;

    Worker()
        : thread([this] {
            for (;;) {
                try {
                    io.run();
                    return;
                } catch (const std::exception&) {
                    // One client's fault; the others keep running.
                }
            }
        })
    {
    }
};

ClientGroup::ClientGroup(int threads)
    : threads_(threads)
{
}

ClientGroup::~ClientGroup()
{
    close();
}

ClientGroup::Worker& ClientGroup::nextWorker()
{
    // With `threads_` at 2, the first two calls create workers and the third goes back to the
    // first.
    if (threads_ <= 0 || int(workers_.size()) < threads_) {
        workers_.push_back(std::make_unique<Worker>());
        return *workers_.back();
    }
    return *workers_[next_++ % workers_.size()];
}

BenchClient& ClientGroup::connect(const std::string& uri, const ClientOptions& options)
{
    Worker& worker = nextWorker();
    clients_.push_back(std::make_unique<BenchClient>(worker.io, uri, options));
    return *clients_.back();
}

void ClientGroup::close()
{
    for (const auto& client : clients_)
        client->startClose();
    for (const auto& client : clients_)
        client->waitClosed(std::chrono::seconds(2));
    for (const auto& worker : workers_) {
        worker->work.reset();
        worker->io.stop();
    }
    for (const auto& worker : workers_)
        worker->thread.join();
    clients_.clear();
    workers_.clear();
    next_ = 0;
}

} // namespace vavbench
