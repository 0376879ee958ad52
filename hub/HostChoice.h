#pragma once

#include <string>

namespace zizidu {

// Which Bluetooth LE host the hub starts on.
struct HostChoice {
    enum class Kind {
        DongleSearch, // find the dongle by its USB identity, now and whenever it comes back
        DonglePort,   // open the dongle on `port`, and keep that port
        MockHost,     // the built-in mock host with its simulated peripherals
    };

    Kind kind = Kind::DongleSearch;
    std::string port;

    // From the environment: VAV_CONNECT_MOCK_HOST (set, whatever its value)
    // chooses the mock host; otherwise a non-empty VAV_CONNECT_DONGLE_PORT
    // names the dongle's serial device; otherwise the dongle is searched for.
    static HostChoice fromEnvironment();
};

} // namespace zizidu
