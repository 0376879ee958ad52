/*
 * Keeps the registered requesters in order of registration and moves ownership between them in
 * arbitrate(), which runs after each registration and removal. Each requester also holds a list of
 * the distributors it is in, kept in step here so that neither side is left with a stale link. Two
 * flags turn calls made from inside activate() or deactivate() into another round of the outer
 * loop.
 */
#include "bridge/control/VavEventDistributor.h"

#include "bridge/control/VavEventRequester.h"
#include "common/ScopeExit.h"

#include <algorithm>

VavEventDistributor& VavEventDistributor::instance()
{
    static VavEventDistributor distributor;
    return distributor;
}

VavEventDistributor::VavEventDistributor(QObject* parent)
    : QObject(parent)
{
}

VavEventDistributor::~VavEventDistributor()
{
    // Only the back links are cut; the owner gets no deactivate() here.
    for (VavEventRequester* requester : requesters_)
        forgetDistributor(requester);
}

bool VavEventDistributor::isRegistered(const VavEventRequester* requester) const
{
    return std::find(requesters_.begin(), requesters_.end(), requester) != requesters_.end();
}

void VavEventDistributor::addRequester(VavEventRequester* requester)
{
    if (!requester)
        return;
    requesters_.push_back(requester);
    // One back link is enough however often the requester is registered, since removal erases all
    // its entries at once.
    auto& back = requester->distributors_;
    if (std::find(back.begin(), back.end(), this) == back.end())
        back.push_back(this);
    arbitrate();
}

void VavEventDistributor::removeRequester(VavEventRequester* requester)
{
    if (!isRegistered(requester))
        return;
    requesters_.erase(std::remove(requesters_.begin(), requesters_.end(), requester), requesters_.end());
    forgetDistributor(requester);
    if (requester == owner_) {
        // Ownership ends before deactivate() runs, so a nested arbitration
        // started from it sees no owner to take away.
        owner_ = nullptr;
        requester->active_ = false;
        requester->deactivate();
    }
    arbitrate();
}

void VavEventDistributor::arbitrate()
{
    if (arbitrating_) {
        choiceStale_ = true;
        return;
    }
    arbitrating_ = true;
    ScopeExit done([this] { arbitrating_ = false; });

    do {
        choiceStale_ = false;
        VavEventRequester* best = chooseBest();
        // In a do-while, continue jumps to the condition, so an unchanged owner ends the loop
        // unless the choice went stale.
        if (best == owner_)
            continue;
        if (VavEventRequester* previous = owner_) {
            owner_ = nullptr;
            previous->active_ = false;
            previous->deactivate();
            // deactivate() may have removed or outranked the chosen requester, so it is dropped
            // and chosen again.
            if (choiceStale_)
                continue;
        }
        if (best && isRegistered(best)) {
            owner_ = best;
            best->active_ = true;
            best->activate();
        }
    } while (choiceStale_);
}

VavEventRequester* VavEventDistributor::chooseBest() const
{
    VavEventRequester* best = nullptr;
    for (VavEventRequester* candidate : requesters_) {
        // Strictly greater keeps the earlier one on a tie: with priorities 1, 3, 3 the second
        // entry wins.
        if (!best || candidate->priority() > best->priority())
            best = candidate;
    }
    return best;
}

void VavEventDistributor::forgetDistributor(VavEventRequester* requester)
{
    auto& back = requester->distributors_;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
}
