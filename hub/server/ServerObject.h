#pragma once

#include "hub/server/Endpoint.h"
#include "hub/server/HubCommands.h"
#include "hub/server/SdkProtocol.h"
#include "hub/server/zizidu_server.h"

#include <cstdint>
#include <memory>
#include <stdexcept>

// The C handle is the server object itself.
struct zizidu_server_handle {
    virtual ~zizidu_server_handle() = default;
};

namespace zizidu_server {

// A listen that failed because another socket holds the port.
struct PortInUse : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The object behind a zizidu_server_t: the protocol state and the WebSocket
// endpoint that feeds it. The endpoint goes first on destruction: the close
// handlers of its shutdown still run against the intact protocol state.
class ServerObject : public zizidu_server_handle {
public:
    static constexpr std::uint16_t kDefaultPort = ZIZIDU_SERVER_DEFAULT_PORT;

    // `defaultPort` is what port 0 stands for (tests name one they own).
    explicit ServerObject(HubCommands hub = HubCommands::fromHub(), std::uint16_t defaultPort = kDefaultPort);
    ~ServerObject() override;

    ServerObject(const ServerObject&) = delete;
    ServerObject& operator=(const ServerObject&) = delete;

    static ServerObject& fromHandle(zizidu_server_t handle) { return static_cast<ServerObject&>(*handle); }

    // Listens on 127.0.0.1 at `port` (the default port for 0). Throws
    // std::runtime_error "Unable to listen on port <port>", as PortInUse when
    // another socket holds the port.
    void listenOnPort(std::uint32_t port);
    // Listens on a port the system picks and returns it (for tests that run
    // side by side). Throws std::runtime_error on failure.
    std::uint16_t listenOnAnyPort();

    SdkProtocol& protocol() { return *protocol_; }
    Endpoint& endpoint() { return *endpoint_; }

private:
    const std::uint16_t defaultPort_;
    std::unique_ptr<SdkProtocol> protocol_;
    std::unique_ptr<Endpoint> endpoint_;
};

} // namespace zizidu_server
