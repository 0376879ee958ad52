/*
 * Turns environment variables into a host choice, the first match winning.
 */
#include "hub/HostChoice.h"

#include <cstdlib>

namespace zizidu {

HostChoice HostChoice::fromEnvironment()
{
    HostChoice choice;
    if (std::getenv("VAV_CONNECT_MOCK_HOST")) {
        choice.kind = Kind::MockHost;
        return choice;
    }
    const char* port = std::getenv("VAV_CONNECT_DONGLE_PORT");
    if (port && *port) {
        choice.kind = Kind::DonglePort;
        // Copies the text, since later environment changes may invalidate getenv's pointer.
        choice.port = port;
    }
    return choice;
}

} // namespace zizidu
