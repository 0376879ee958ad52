#include "hub/server/ServerObject.h"

#include "hub/server/ConnectionAdmission.h"
#include "hub/server/OpenFileLimit.h"

#include <iostream>
#include <stdexcept>
#include <string>

namespace zizidu_server {

ServerObject::ServerObject(HubCommands hub, std::uint16_t defaultPort)
    : defaultPort_(defaultPort)
{
    // Before any client: each holds a descriptor, handshaking or not.
    raiseOpenFileLimit();
    // The handlers reach the protocol through `this`; nothing calls them
    // before listening, and the protocol exists by then.
    endpoint_ = std::make_unique<Endpoint>(
        [](const ConnectionHandle&, const std::string& resource) { return validateConnection(resource); },
        [this](const ConnectionHandle& connection, const std::string& resource) {
            protocol_->onClientOpen(connection, resource);
        },
        [this](const ConnectionHandle& connection, const std::string& resource) {
            protocol_->onClientClose(connection, resource);
        },
        [this](const ConnectionHandle& connection, const std::string& payload) {
            protocol_->handleClientMessage(connection, payload);
        });
    protocol_ = std::make_unique<SdkProtocol>(*endpoint_, std::move(hub));
    endpoint_->setLog([](const std::string& line) { std::cerr << line << std::endl; });
}

ServerObject::~ServerObject()
{
    // Close handling runs during the shutdown and may call back in, for
    // instance to ask for the connection count from the activity callback:
    // the endpoint stays reachable until it has finished.
    endpoint_->shutdown();
    endpoint_.reset();
    protocol_.reset();
}

void ServerObject::listenOnPort(std::uint32_t port)
{
    const std::uint32_t tried = port == 0 ? defaultPort_ : port;
    const std::string failure = "Unable to listen on port " + std::to_string(tried);
    if (tried > 0xFFFF)
        throw std::runtime_error(failure);
    switch (endpoint_->listen(static_cast<std::uint16_t>(tried))) {
    case Endpoint::ListenResult::Listening:
        return;
    case Endpoint::ListenResult::PortInUse:
        throw PortInUse(failure);
    case Endpoint::ListenResult::Failed:
        break;
    }
    throw std::runtime_error(failure);
}

std::uint16_t ServerObject::listenOnAnyPort()
{
    const std::uint16_t port = endpoint_->listenOnAnyPort();
    if (port == 0)
        throw std::runtime_error("Unable to listen on port 0");
    return port;
}

} // namespace zizidu_server
