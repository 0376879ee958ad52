#include "bridge/modes/ZiziduServerHooks.h"

#include "bridge/hub/QVav.h"
#include "hub/vav/Vav.h"
#include "hub/zizidu.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

using EmgHandler = std::function<void(std::uint64_t)>;
using ActivityHandler = std::function<void()>;

// The C callbacks get a key, not a pointer: the server may still make a call
// that started before a handler was withdrawn, and that call must find either
// the handler (kept alive by its shared pointer) or nothing.
struct HandlerTable {
    std::mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<EmgHandler>> emg;
    std::map<std::uint64_t, std::shared_ptr<ActivityHandler>> activity;
};

HandlerTable& table()
{
    static HandlerTable* handlers = new HandlerTable; // outlives every late call at exit
    return *handlers;
}

std::uint64_t newKey()
{
    static std::atomic<std::uint64_t> next{1};
    return next++;
}

void* keyAsUserData(std::uint64_t key)
{
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(key));
}

std::uint64_t keyFromUserData(void* data)
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
}

void emgWishTrampoline(zizidu_vav_t vav, void* userData)
{
    std::shared_ptr<EmgHandler> handler;
    {
        std::lock_guard<std::mutex> lock(table().mutex);
        const auto found = table().emg.find(keyFromUserData(userData));
        if (found != table().emg.end())
            handler = found->second;
    }
    // The handle is the server's; its address is read here, on the server's
    // thread, so the main thread never holds a handle of a hub that may be
    // gone by the time the report arrives.
    if (handler && vav)
        (*handler)(zizidu_vav_get_mac_address(vav));
}

void activityTrampoline(void* userData)
{
    std::shared_ptr<ActivityHandler> handler;
    {
        std::lock_guard<std::mutex> lock(table().mutex);
        const auto found = table().activity.find(keyFromUserData(userData));
        if (found != table().activity.end())
            handler = found->second;
    }
    if (handler)
        (*handler)();
}

} // namespace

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
    , emgKey_(newKey())
    , activityKey_(newKey())
{
}

ZiziduServerHooks::~ZiziduServerHooks()
{
    try {
        setEmgWishHandler(nullptr);
        setActivityHandler(nullptr);
    } catch (const std::exception&) {
        // The table no longer holds our handlers either way.
    }
}

void ZiziduServerHooks::setEmgWishHandler(std::function<void(std::uint64_t mac)> handler)
{
    bool install = false;
    {
        std::lock_guard<std::mutex> lock(table().mutex);
        install = static_cast<bool>(handler);
        if (install)
            table().emg[emgKey_] = std::make_shared<EmgHandler>(std::move(handler));
        else
            table().emg.erase(emgKey_);
    }
    char* error = nullptr;
    zizidu_server_set_emg_request_handler(server_, install ? &emgWishTrampoline : nullptr,
                                          install ? keyAsUserData(emgKey_) : nullptr, &error);
    throwOnServerError(error);
}

void ZiziduServerHooks::setActivityHandler(std::function<void()> handler)
{
    bool install = false;
    {
        std::lock_guard<std::mutex> lock(table().mutex);
        install = static_cast<bool>(handler);
        if (install)
            table().activity[activityKey_] = std::make_shared<ActivityHandler>(std::move(handler));
        else
            table().activity.erase(activityKey_);
    }
    char* error = nullptr;
    zizidu_server_set_activity_handler(server_, install ? &activityTrampoline : nullptr,
                                       install ? keyAsUserData(activityKey_) : nullptr, &error);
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
