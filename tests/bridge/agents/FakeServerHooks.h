#pragma once

#include "bridge/hub/QVav.h"
#include "bridge/modes/ISdkServerHooks.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>

namespace agenttest {

// The SDK server as a test scripts it. Handlers are kept as installed; a test
// fires them from a thread of its own, as the server's I/O thread would.
class FakeServerHooks : public ISdkServerHooks {
public:
    void setEmgWishHandler(std::function<void(std::uint64_t mac)> handler) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        emgHandler = std::move(handler);
    }
    void setActivityHandler(std::function<void()> handler) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        activityHandler = std::move(handler);
    }
    bool isEmgRequested(QVav& vav) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return emgWanted.count(vav.macAddress()) != 0;
    }
    std::uint32_t connectionCount() override
    {
        ++countQueries;
        if (countFails)
            throw std::runtime_error("zizidu_server: count failed");
        return clients;
    }

    // Copies of the installed handlers (what the server's thread would call).
    std::function<void(std::uint64_t)> emg()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return emgHandler;
    }
    std::function<void()> activity()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return activityHandler;
    }
    void wantEmg(std::uint64_t mac, bool wanted)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (wanted)
            emgWanted.insert(mac);
        else
            emgWanted.erase(mac);
    }

    std::mutex mutex;
    std::function<void(std::uint64_t)> emgHandler;
    std::function<void()> activityHandler;
    std::set<std::uint64_t> emgWanted;
    std::atomic<std::uint32_t> clients{0};
    std::atomic<int> countQueries{0};
    std::atomic<bool> countFails{false};
};

} // namespace agenttest
