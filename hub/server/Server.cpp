#include "hub/server/Server.h"

#include "hub/server/LibraryError.h"

#include <iostream>
#include <utility>

namespace vav_server {

Server::Server(LogSink log)
    : log_(std::move(log))
{
    if (!log_)
        log_ = [](const std::string& line) { std::cerr << line << std::endl; };
    char* error = nullptr;
    if (zizidu_server_create(&server_, &error) != 0)
        throwLibraryError(error);
    // The server's own lines (a client refused) go the same way.
    zizidu_server_set_log_handler(
        server_,
        [](const char* line, void* self) {
            try {
                static_cast<Server*>(self)->log_(line);
            } catch (...) {
            }
        },
        this, nullptr);
}

Server::~Server()
{
    zizidu_server_destroy(server_, nullptr);
}

void Server::onOpaqueEvent(const zizidu_event_t* event)
{
    char* error = nullptr;
    if (zizidu_server_handle_hub_event(server_, event, &error) == 0)
        return;
    std::string line = "SDK server dropped a hub event";
    if (error) {
        line += std::string(": ") + error;
        zizidu_server_free_string(error);
    }
    try {
        log_(line);
    } catch (...) {
        // A failing sink must not take the hub's thread down either.
    }
}

} // namespace vav_server
