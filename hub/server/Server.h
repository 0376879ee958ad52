#pragma once

#include "hub/server/zizidu_server.h"
#include "hub/vav/DeviceListener.h"

#include <functional>
#include <string>

namespace vav_server {

// Feeds the hub's events into an SDK server of its own. Register it with the
// vav::Hub as a device listener; its events arrive on the thread that runs
// the hub. Destroy it only once the hub no longer calls it.
class Server : public vav::DeviceListener {
public:
    // Receives one line per event the server could not take, called on the
    // thread that runs the hub, and the server's own lines (a client
    // refused), called on its I/O thread.
    using LogSink = std::function<void(const std::string& line)>;

    // Creates the server (not listening). Throws std::runtime_error with the
    // server's error text. Without a sink the lines go to standard error.
    explicit Server(LogSink log = {});
    ~Server() override;

    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    zizidu_server_t handle() const { return server_; }

    // Never throws: an event the server refuses is logged and dropped, so
    // that the listeners after this one still receive it (and the hub goes
    // on running).
    void onOpaqueEvent(const zizidu_event_t* event) override;

private:
    zizidu_server_t server_ = nullptr;
    LogSink log_;
};

} // namespace vav_server
