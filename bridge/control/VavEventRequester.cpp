/*
 * Gives anything that competes for the armband's events a neutral start, priority 0 and no
 * reaction to gaining or losing them, and withdraws it on destruction.
 */
#include "bridge/control/VavEventRequester.h"

#include "bridge/control/VavEventDistributor.h"

VavEventRequester::~VavEventRequester()
{
    // removeRequester() edits distributors_, so walk a copy.
    const auto registeredWith = distributors_;
    for (VavEventDistributor* distributor : registeredWith)
        distributor->removeRequester(this);
}

int VavEventRequester::priority() const
{
    return 0;
}

void VavEventRequester::activate() {}

void VavEventRequester::deactivate() {}
