#pragma once

#include "ble/ble11x/IPacketHandler.h"

namespace libble {
namespace ble11x {

// Hands every received packet, decoded, to the registered handlers.
class IPacketDispatcher {
public:
    virtual ~IPacketDispatcher() = default;

    // Registers `handler` (not owned) unless it is registered already.
    virtual void addHandler(IPacketHandler* handler) = 0;
    // Unregisters `handler`; a dispatch in progress no longer calls it.
    virtual void removeHandler(IPacketHandler* handler) = 0;
};

} // namespace ble11x
} // namespace libble
