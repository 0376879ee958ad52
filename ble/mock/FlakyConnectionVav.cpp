/*
 * Counts attempts and restarts the count after each success.
 */
#include "ble/mock/FlakyConnectionVav.h"

namespace libble {

bool FlakyConnectionVav::connect()
{
    if (++attempts_ < 3)
        return false;
    attempts_ = 0;
    setConnected(true);
    return true;
}

} // namespace libble
