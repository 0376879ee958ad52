#pragma once

#include <functional>
#include <string>

namespace libble {
namespace ble11x {

// Brings a freshly opened dongle into a known state: greets it, checks its
// firmware, ends any GAP procedure left running and drops open connections.
class IHandshakeProcedure {
public:
    enum class ErrorType {
        FirmwareTooOld = 1,
        EndProcedureFailed = 2,
    };
    // Receives the dongle's number of connection slots.
    using CompletionHandler = std::function<void(int)>;
    using ErrorHandler = std::function<void(ErrorType, const std::string&)>;

    virtual ~IHandshakeProcedure() = default;

    virtual void start() = 0;
    virtual void setCompletionHandler(CompletionHandler handler) = 0;
    virtual void setErrorHandler(ErrorHandler handler) = 0;
};

} // namespace ble11x
} // namespace libble
