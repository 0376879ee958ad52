#pragma once

#include "ble/ble11x/Packet.h"

#include <functional>

namespace libble {
namespace ble11x {

class IPacketSource {
public:
    using PacketHandler = std::function<void(const Packet&)>;

    virtual ~IPacketSource() = default;

    // Replaces the function that receives every packet; an empty one drops them.
    virtual void setPacketHandler(PacketHandler handler) = 0;
};

} // namespace ble11x
} // namespace libble
