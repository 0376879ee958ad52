#pragma once

#include <cstdint>
#include <vector>

namespace libble {

// The Bluetooth LE central host behind the transport's C interface. Requests
// return at once; every outcome arrives later as an Event in the queue the
// host was given. A host that cannot serve a request (no dongle open) throws
// std::runtime_error with a text naming the request.
class IHost {
public:
    // Minimum scan RSSI at which an armband counts as near enough to pair.
    static constexpr std::int8_t kRssiThreshold = -39;

    virtual ~IHost() = default;

    virtual void discover(bool enable) = 0;
    virtual void discover() = 0;
    virtual void connect(std::vector<std::uint64_t> addresses) = 0;
    virtual void connect(std::uint64_t address) = 0;
    virtual void disconnect(std::uint8_t connection) = 0;
    virtual void idle() = 0;
    virtual void requestRssi(std::uint8_t connection) = 0;
    virtual void writeAttribute(std::uint8_t connection, std::uint16_t attributeHandle, const std::uint8_t* value,
                                std::uint8_t size) = 0;
    virtual void readAttribute(std::uint8_t connection, std::uint16_t attributeHandle) = 0;
    // The same for every host; needs no lock and no dongle.
    virtual std::int8_t rssiThreshold() const { return kRssiThreshold; }
    // In units of 1.25 ms.
    virtual std::uint16_t smallestConnectionInterval() = 0;
    // Makes the host's own I/O thread settle the event queue soon, calling
    // the queue's inline consumer there; false for a host without such a
    // thread now (the mock host, a dongle not open).
    virtual bool callInline() { return false; }
};

} // namespace libble
