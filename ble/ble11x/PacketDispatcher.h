#pragma once

#include "ble/ble11x/IPacketDispatcher.h"
#include "ble/ble11x/IPacketSource.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace libble {
namespace ble11x {

// Decodes each packet of its source by class, id and kind and calls the
// matching IPacketHandler operation of every registered handler, in
// registration order, with the same decoded record. Other messages are
// ignored; a payload of the wrong size throws out of the dispatch (std::
// runtime_error from Packet::payload_as()), so the source treats it as a link
// failure.
//
// Handlers may be added and removed from any thread, also from inside a
// dispatch: a handler removed meanwhile is not called any more, one added
// meanwhile is first called for the next packet.
class PacketDispatcher : public IPacketDispatcher {
public:
    // Installs itself as `source`'s packet handler; `source` must outlive it.
    explicit PacketDispatcher(IPacketSource& source);
    // Removes itself from the source.
    ~PacketDispatcher() override;

    PacketDispatcher(const PacketDispatcher&) = delete;
    PacketDispatcher& operator=(const PacketDispatcher&) = delete;

    void addHandler(IPacketHandler* handler) override;
    void removeHandler(IPacketHandler* handler) override;

    void dispatch(const Packet& packet);

private:
    struct Registration {
        IPacketHandler* handler;
        std::uint64_t serial; // tells a re-registration apart from the original
    };

    template <typename Call>
    void callHandlers(Call&& call);

    IPacketSource& source_;
    mutable std::mutex mutex_;
    // In serial order.
    std::vector<Registration> handlers_;
    std::uint64_t nextSerial_ = 0;
};

} // namespace ble11x
} // namespace libble
