/*
 * Picks one requester for an armband and sends its settings to the device. Registration is kept on
 * both sides, here and in the requester's own list, so whichever is destroyed first takes itself
 * out of the other.
 */
#include "bridge/modes/VavModeInterpreter.h"

#include "bridge/BridgeLog.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"

#include <algorithm>
#include <exception>

VavModeInterpreter::VavModeInterpreter(QObject* parent)
    : QObject(parent)
{
}

VavModeInterpreter::~VavModeInterpreter()
{
    for (VavModeRequester* requester : requesters_) {
        auto& list = requester->interpreters_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

void VavModeInterpreter::addRequester(VavModeRequester* requester)
{
    if (!requester)
        return;
    // A repeated registration adds another entry here but no second back link; removeRequester
    // drops all entries and the link together.
    requesters_.push_back(requester);
    auto& list = requester->interpreters_;
    if (std::find(list.begin(), list.end(), this) == list.end())
        list.push_back(this);
}

void VavModeInterpreter::removeRequester(VavModeRequester* requester)
{
    requesters_.erase(std::remove(requesters_.begin(), requesters_.end(), requester), requesters_.end());
    if (requester) {
        auto& list = requester->interpreters_;
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
}

bool VavModeInterpreter::isRegistered(const VavModeRequester* requester) const
{
    return std::find(requesters_.begin(), requesters_.end(), requester) != requesters_.end();
}

void VavModeInterpreter::followConnections(QHub& hub)
{
    // Each call adds a connection, so following one hub twice applies modes twice per connect.
    connect(&hub, &QHub::connected, this, [this](QVav& vav) { applyModes(&vav); });
}

void VavModeInterpreter::applyModes(QVav* vav)
{
    if (!vav || !vav->isConnected())
        return;
    const VavModeRequester* best = &defaults_;
    int bestPriority = best->priority(vav);
    // The loop runs over a copy, so a requester that registers or leaves from within priority()
    // does not invalidate it.
    const auto requesters = requesters_;
    for (const VavModeRequester* requester : requesters) {
        const int priority = requester->priority(vav);
        // Strictly greater: with priorities 0, 1 and 1 the second requester wins.
        if (priority > bestPriority) {
            best = requester;
            bestPriority = priority;
        }
    }
    try {
        // ServerVavModeRequester's 2 and 200 go out in one call, its 0 and 0 as a mode alone. Its
        // getters ask the server, which can throw, so they are called inside the try.
        const std::uint16_t parameter = best->emgModeParameter(vav);
        if (parameter != 0)
            vav->setEmgModeWithParameter(best->emgMode(vav), parameter);
        else
            vav->setEmgMode(best->emgMode(vav));
        // A throw skips the settings after it and does not take back those already sent.
        vav->setImuMode(best->imuMode(vav));
        vav->setSleepMode(best->allowSleep(vav));
        vav->setClassifierEnabled(best->classifierEnabled(vav));
        vav->setLogEnabled(best->logEnabled(vav));
    } catch (const std::exception& error) {
        qCWarning(vezBridge) << "Cannot apply stream modes to" << vav->macAddressAsString() << ":" << error.what();
    }
}
