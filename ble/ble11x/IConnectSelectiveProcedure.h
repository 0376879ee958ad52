#pragma once

#include "ble/ble11x/IConnectProcedure.h"

#include <functional>
#include <string>

namespace libble {
namespace ble11x {

// Loads the targets into the dongle's whitelist and lets the dongle connect to
// whichever target advertises, until every target is connected.
class IConnectSelectiveProcedure : public IConnectProcedure {
public:
    enum class ErrorType {
        WhitelistFailed = 1,   // the whitelist procedure's message
        ConnectRejected = 2,   // "Connect Selective Response: <result>"
        StopFailed = 3,        // "Failed to stop connect selective. [result: <result>]"
        StepFailed = 4,        // the text of an exception raised inside a step
    };
    // true when every target was connected.
    using CompletionHandler = std::function<void(bool)>;
    using ErrorHandler = std::function<void(ErrorType, const std::string&)>;

    virtual void setCompletionHandler(CompletionHandler handler) = 0;
    virtual void setErrorHandler(ErrorHandler handler) = 0;
};

} // namespace ble11x
} // namespace libble
