#pragma once

#include "hub/server/zizidu_server.h"
#include "hub/vav/DeviceListener.h"

namespace vav_server {

// Feeds the hub's events into an SDK server of its own. Register it with the
// vav::Hub as a device listener; its events arrive on the thread that runs
// the hub. Destroy it only once the hub no longer calls it.
class Server : public vav::DeviceListener {
public:
    // Creates the server (not listening). Throws std::runtime_error with the
    // server's error text.
    Server();
    ~Server() override;

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    zizidu_server_t handle() const { return server_; }

    // Throws std::runtime_error with the server's error text.
    void onOpaqueEvent(const zizidu_event_t* event) override;

private:
    zizidu_server_t server_ = nullptr;
};

} // namespace vav_server
