#pragma once

#include <chrono>

namespace libble {
namespace ble11x {

// The transport's periods and time-outs. The defaults are the product's
// values; tests shorten them. The link watchdog's 500 ms is fixed in the
// packet reader/writer and not listed here.
struct TransportTimings {
    // Pause between the end of one dongle search tick and the next.
    std::chrono::milliseconds searchPeriod{1000};
    // How long a freshly opened dongle has to complete the handshake.
    std::chrono::milliseconds initTimeout{500};
    // Time each target gets in a multi-target direct connect.
    std::chrono::milliseconds attemptDuration{10000};
    // Pause before a direct connect tries again after the dongle rejected it.
    std::chrono::milliseconds retryDelay{1000};
    // How long an attribute read or write may stay unanswered before it
    // fails and the next operation of its connection goes out.
    std::chrono::milliseconds attributeTimeout{2000};
};

} // namespace ble11x
} // namespace libble
