#pragma once

#include "bridge/modes/ISdkServerHooks.h"
#include "hub/server/zizidu_server.h"

#include <cstdint>

// The SDK server's C interface behind ISdkServerHooks. The server is not
// owned; it must outlive this object. The destructor withdraws both handlers.
class ZiziduServerHooks : public ISdkServerHooks {
public:
    explicit ZiziduServerHooks(zizidu_server_t server);
    ~ZiziduServerHooks() override;

    ZiziduServerHooks(const ZiziduServerHooks&) = delete;
    ZiziduServerHooks& operator=(const ZiziduServerHooks&) = delete;

    void setEmgWishHandler(std::function<void(std::uint64_t mac)> handler) override;
    void setActivityHandler(std::function<void()> handler) override;
    bool isEmgRequested(QVav& vav) override;
    std::uint32_t connectionCount() override;

private:
    zizidu_server_t server_;
    // Keys of this object's handlers in the process-wide table the C
    // callbacks look them up in: a late call finds nothing, never a dead object.
    std::uint64_t emgKey_;
    std::uint64_t activityKey_;
};

// Throws std::runtime_error with the server's text when `error` is set, and
// releases the text; nothing for null.
void throwOnServerError(char* error);
