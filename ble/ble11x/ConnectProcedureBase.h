#pragma once

#include <cstdint>
#include <stdexcept>

namespace libble {
namespace ble11x {

// The four connection parameters of a connect procedure and their checks.
// The setters run on the owner's thread before start(); start() and the
// message handlers read the values afterwards under the procedure's lock.
template <typename Interface>
class ConnectProcedureBase : public Interface {
public:
    void setMinConnectionInterval(std::uint16_t value) override
    {
        if (value < 6)
            throw std::invalid_argument("Minimum allowed connection interval is 7.5ms (6 units of 1.25)");
        minConnectionInterval_ = value;
    }
    std::uint16_t minConnectionInterval() const override { return minConnectionInterval_; }

    void setMaxConnectionInterval(std::uint16_t value) override { maxConnectionInterval_ = value; }
    std::uint16_t maxConnectionInterval() const override { return maxConnectionInterval_; }

    void setSupervisionTimeout(std::uint16_t value) override
    {
        if (value < 10)
            throw std::invalid_argument("Minimum allowed supervision timeout is 100ms (10 units of 10ms)");
        if (value > 3200)
            throw std::invalid_argument("Maximum allowed supervision timeout is 32s (3200 units of 10ms)");
        supervisionTimeout_ = value;
    }
    std::uint16_t supervisionTimeout() const override { return supervisionTimeout_; }

    void setSlaveLatency(std::uint16_t value) override { slaveLatency_ = value; }
    std::uint16_t slaveLatency() const override { return slaveLatency_; }

protected:
    void validateParameters() const
    {
        if (maxConnectionInterval_ < minConnectionInterval_)
            throw std::runtime_error("Min connection interval cannot exceed max connection interval");
        // The peripheral may sleep through `latency` intervals; that must stay
        // below the supervision timeout (both in milliseconds).
        const double sleptMs = maxConnectionInterval_ * 1.25 * slaveLatency_;
        if (sleptMs >= supervisionTimeout_ * 10.0)
            throw std::runtime_error("Product of slave latency and connection interval cannot exceed supervision timeout.");
    }

private:
    std::uint16_t minConnectionInterval_ = 0;
    std::uint16_t maxConnectionInterval_ = 0;
    std::uint16_t supervisionTimeout_ = 0;
    std::uint16_t slaveLatency_ = 0;
};

} // namespace ble11x
} // namespace libble
