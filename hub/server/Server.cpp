#include "hub/server/Server.h"

#include "hub/server/LibraryError.h"

namespace vav_server {

Server::Server()
{
    char* error = nullptr;
    if (zizidu_server_create(&server_, &error) != 0)
        throwLibraryError(error);
}

Server::~Server()
{
    zizidu_server_destroy(server_, nullptr);
}

void Server::onOpaqueEvent(const zizidu_event_t* event)
{
    char* error = nullptr;
    if (zizidu_server_handle_hub_event(server_, event, &error) != 0)
        throwLibraryError(error);
}

} // namespace vav_server
