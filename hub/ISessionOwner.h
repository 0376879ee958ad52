#pragma once

#include "hub/Event.h"
#include "hub/ble/IContext.h"

#include <cstdint>
#include <string>

namespace zizidu {

// What an armband session uses of its hub. The session calls these while it
// holds its own mutex, so none of them may call back into a session.
class ISessionOwner {
public:
    virtual ~ISessionOwner() = default;

    virtual ble::IContext& transport() = 0;
    virtual void pushEvent(const Event& event) = 0;
    // One diagnostic line (the hub adds its prefix).
    virtual void log(const std::string& text) = 0;
    // 0 none, 1 standard; read without a lock.
    virtual std::uint32_t lockingPolicy() const = 0;
    // The armband completed its first connection in this hub.
    virtual void onPaired(std::uint64_t address) = 0;
    // A paired armband went away or failed to connect: connect to it again.
    virtual void requestReconnect(std::uint64_t address) = 0;
    // The armband was unpaired: stop connecting to it.
    virtual void forgetAddress(std::uint64_t address) = 0;
};

} // namespace zizidu
