#include "bridge/modes/ZiziduServerHooks.h"

#include "bridge/hub/QVav.h"
#include "hub/vav/Vav.h"
#include "hub/zizidu.h"

#include <stdexcept>
#include <string>

void throwOnServerError(char* error)
{
    if (!error)
        return;
    const std::string text(error);
    zizidu_server_free_string(error);
    throw std::runtime_error(text);
}

ZiziduServerHooks::ZiziduServerHooks(zizidu_server_t server)
    : server_(server)
{
}

ZiziduServerHooks::~ZiziduServerHooks()
{
    try {
        setEmgWishHandler(nullptr);
        setActivityHandler(nullptr);
    } catch (const std::exception&) {
        // Only a null server fails, and it calls nothing.
    }
}

void ZiziduServerHooks::emgWishTrampoline(zizidu_vav_t vav, void* self)
{
    auto& hooks = *static_cast<ZiziduServerHooks*>(self);
    std::shared_ptr<const std::function<void(std::uint64_t)>> handler;
    {
        std::lock_guard<std::mutex> lock(hooks.mutex_);
        handler = hooks.emgHandler_;
    }
    // The handle is the server's; its address is read here, on the server's
    // thread, so the main thread never holds a handle of a hub that may be
    // gone by the time the report arrives.
    if (handler && vav)
        (*handler)(zizidu_vav_get_mac_address(vav));
}

void ZiziduServerHooks::activityTrampoline(void* self)
{
    auto& hooks = *static_cast<ZiziduServerHooks*>(self);
    std::shared_ptr<const std::function<void()>> handler;
    {
        std::lock_guard<std::mutex> lock(hooks.mutex_);
        handler = hooks.activityHandler_;
    }
    if (handler)
        (*handler)();
}

void ZiziduServerHooks::setEmgWishHandler(std::function<void(std::uint64_t mac)> handler)
{
    const bool install = static_cast<bool>(handler);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        emgHandler_ = install ? std::make_shared<const std::function<void(std::uint64_t)>>(std::move(handler))
                              : nullptr;
    }
    // Withdrawing returns once no call is running: this object may go then.
    char* error = nullptr;
    zizidu_server_set_emg_request_handler(server_, install ? &emgWishTrampoline : nullptr, install ? this : nullptr,
                                          &error);
    throwOnServerError(error);
}

void ZiziduServerHooks::setActivityHandler(std::function<void()> handler)
{
    const bool install = static_cast<bool>(handler);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        activityHandler_ = install ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
    }
    char* error = nullptr;
    zizidu_server_set_activity_handler(server_, install ? &activityTrampoline : nullptr, install ? this : nullptr,
                                       &error);
    throwOnServerError(error);
}

bool ZiziduServerHooks::isEmgRequested(QVav& vav)
{
    if (!vav.vav() || vav.isDetached())
        return false;
    return zizidu_server_is_emg_requested(server_, vav.vav()->handle()) != 0;
}

std::uint32_t ZiziduServerHooks::connectionCount()
{
    return zizidu_server_connection_count(server_);
}
