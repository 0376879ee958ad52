#pragma once

#include "ble/ble11x/Packet.h"

#include <functional>
#include <string>
#include <vector>

namespace libble {
namespace ble11x {

// Replaces the dongle's whitelist with up to kMaxAddresses addresses.
class ISetWhitelistProcedure {
public:
    static constexpr std::size_t kMaxAddresses = 8;

    enum class ErrorType {
        AppendFailed = 1,
    };
    // true when every address was added, false when cancelled before.
    using CompletionHandler = std::function<void(bool)>;
    using ErrorHandler = std::function<void(ErrorType, const std::string&)>;

    virtual ~ISetWhitelistProcedure() = default;

    // Throws std::invalid_argument for more than kMaxAddresses addresses or
    // none; the procedure then stays unstarted.
    virtual void start(const std::vector<bd_addr>& addresses) = 0;
    // Takes effect at the dongle's next whitelist response.
    virtual void cancel() = 0;
    virtual void setCompletionHandler(CompletionHandler handler) = 0;
    virtual void setErrorHandler(ErrorHandler handler) = 0;
};

} // namespace ble11x
} // namespace libble
