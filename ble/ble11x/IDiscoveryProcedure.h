#pragma once

#include "ble/ble11x/Packet.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace libble {
namespace ble11x {

// A 128-bit service UUID in the byte order it has in advertising data.
using ServiceUuid = std::array<std::uint8_t, 16>;

// Scans and reports every advertisement whose first listed 128-bit service
// UUID passes the filter.
class IDiscoveryProcedure {
public:
    enum class ErrorType {
        DiscoverRejected = 1, // "Failed to start discovery. (result = <result>)"
        StopFailed = 2,       // "Failed to stop discovery. [result: <result>]"
    };
    using CompletionHandler = std::function<void()>;
    using ErrorHandler = std::function<void(ErrorType, const std::string&)>;
    using ScanResultHandler = std::function<void(const bd_addr&, const ServiceUuid&, std::int8_t rssi)>;

    virtual ~IDiscoveryProcedure() = default;

    // An empty filter passes every advertisement that lists a 128-bit UUID.
    virtual void start(const std::vector<ServiceUuid>& filter) = 0;
    // Ends the scan; the completion follows (never from inside stop()).
    virtual void stop() = 0;
    virtual void setCompletionHandler(CompletionHandler handler) = 0;
    virtual void setErrorHandler(ErrorHandler handler) = 0;
    virtual void setScanResultHandler(ScanResultHandler handler) = 0;
};

} // namespace ble11x
} // namespace libble
