#pragma once

#include "ble/ble11x/Packet.h"

#include <cstdint>
#include <vector>

namespace libble {
namespace ble11x {

// A GAP procedure that connects to a list of peripherals. The four connection
// parameters have no defaults: the owner sets them before start().
class IConnectProcedure {
public:
    virtual ~IConnectProcedure() = default;

    // Units of 1.25 ms; throws std::invalid_argument below 6 (7.5 ms).
    virtual void setMinConnectionInterval(std::uint16_t value) = 0;
    virtual std::uint16_t minConnectionInterval() const = 0;
    // Units of 1.25 ms.
    virtual void setMaxConnectionInterval(std::uint16_t value) = 0;
    virtual std::uint16_t maxConnectionInterval() const = 0;
    // Units of 10 ms; throws std::invalid_argument outside 10..3200.
    virtual void setSupervisionTimeout(std::uint16_t value) = 0;
    virtual std::uint16_t supervisionTimeout() const = 0;
    // Connection events the peripheral may skip.
    virtual void setSlaveLatency(std::uint16_t value) = 0;
    virtual std::uint16_t slaveLatency() const = 0;

    // Throws std::runtime_error when the parameters do not fit together.
    virtual void start(const std::vector<bd_addr>& targets) = 0;
    // Ends the procedure; its completion follows (never from inside stop()).
    virtual void stop() = 0;
};

} // namespace ble11x
} // namespace libble
