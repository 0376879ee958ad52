/*
 * Supplies the base modes, which an interpreter also uses directly as its defaults, and takes a
 * requester out of its interpreters on destruction.
 */
#include "bridge/modes/VavModeRequester.h"

#include "bridge/modes/VavModeInterpreter.h"

VavModeRequester::~VavModeRequester()
{
    // Copied because removeRequester erases from interpreters_, which would invalidate a loop over
    // it.
    const auto registeredWith = interpreters_;
    for (VavModeInterpreter* interpreter : registeredWith)
        interpreter->removeRequester(this);
}

int VavModeRequester::priority(QVav*) const
{
    return 0;
}

unsigned VavModeRequester::emgMode(QVav*) const
{
    return 0;
}

std::uint16_t VavModeRequester::emgModeParameter(QVav*) const
{
    return 0;
}

unsigned VavModeRequester::imuMode(QVav*) const
{
    return 1;
}

bool VavModeRequester::allowSleep(QVav*) const
{
    return true;
}

bool VavModeRequester::classifierEnabled(QVav*) const
{
    return true;
}

bool VavModeRequester::logEnabled(QVav*) const
{
    return false;
}
