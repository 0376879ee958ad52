#pragma once

#include "bench/pipeline/BenchClient.h"

#include <memory>
#include <string>
#include <vector>

namespace vavbench {

// Clients and the I/O threads they share: `threads` of them (0: one per
// client), the clients spread over them in turn.
class ClientGroup {
public:
    explicit ClientGroup(int threads);
    ~ClientGroup();
    ClientGroup(const ClientGroup&) = delete;
    ClientGroup& operator=(const ClientGroup&) = delete;

    BenchClient& connect(const std::string& uri, const ClientOptions& options);
    const std::vector<std::unique_ptr<BenchClient>>& clients() const { return clients_; }

    // Closes every client, then ends the threads; the clients go last, when
    // nothing can call them any more.
    void close();

private:
    struct Worker;
    Worker& nextWorker();

    const int threads_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::size_t next_ = 0;
    std::vector<std::unique_ptr<BenchClient>> clients_;
};

} // namespace vavbench
