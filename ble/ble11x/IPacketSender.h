#pragma once

#include "ble/ble11x/Packet.h"

namespace libble {
namespace ble11x {

class IPacketSender {
public:
    virtual ~IPacketSender() = default;

    // Queues the packet for sending; callable from any thread.
    virtual void send(const Packet& packet) = 0;
};

} // namespace ble11x
} // namespace libble
