#pragma once

#include "bridge/modes/ISdkServerHooks.h"
#include "hub/server/zizidu_server.h"

#include <cstdint>
#include <memory>
#include <mutex>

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
    static void emgWishTrampoline(zizidu_vav_t vav, void* self);
    static void activityTrampoline(void* self);

    zizidu_server_t server_;
    // The server waits for a running call before a handler is replaced or
    // withdrawn, except when the handler replaces itself from inside that
    // call: each call therefore runs a copy of the handler taken under the
    // mutex, never the member being assigned.
    std::mutex mutex_;
    std::shared_ptr<const std::function<void(std::uint64_t)>> emgHandler_;
    std::shared_ptr<const std::function<void()>> activityHandler_;
};

// Throws std::runtime_error with the server's text when `error` is set, and
// releases the text; nothing for null.
void throwOnServerError(char* error);
