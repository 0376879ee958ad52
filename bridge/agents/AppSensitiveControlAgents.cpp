/*
 * Every trigger ends in foregroundWindowChanged(), which picks a candidate and, when activation is
 * allowed, switches to it. The models reach this object as their delegate, from construction until
 * destruction. The order of a switch matters: the old agent stops, the shared overlay and pointers
 * are reset, and only then does the new agent start.
 */
#include "bridge/agents/AppSensitiveControlAgents.h"

#include "bridge/agents/AbstractControlAgentModel.h"
#include "bridge/agents/ConnectorModel.h"
#include "bridge/agents/EmbeddedAgentModel.h"
#include "bridge/agents/IPointerController.h"
#include "bridge/agents/ISystemOverlay.h"
#include "bridge/agents/IVavControlAgent.h"
#include "bridge/platform/QForegroundWindowInfo.h"

#include <string>

AppSensitiveControlAgents::AppSensitiveControlAgents(QForegroundWindowInfo* windowInfo, ISystemOverlay* overlay,
                                                     IPointerController* overlayPointerController,
                                                     IPointerController* mousePointerController,
                                                     EmbeddedAgentModel* embeddedAgents, ConnectorModel* connectors,
                                                     QObject* parent)
    : QObject(parent)
    , windowInfo_(windowInfo)
    , overlay_(overlay)
    , overlayPointerController_(overlayPointerController)
    , mousePointerController_(mousePointerController)
    , embeddedAgents_(embeddedAgents)
    , connectors_(connectors)
{
    embeddedAgents_->setDelegate(this);
    connectors_->setDelegate(this);
}

AppSensitiveControlAgents::~AppSensitiveControlAgents()
{
    // The models are used here, so both must still exist when this object is destroyed.
    embeddedAgents_->setDelegate(nullptr);
    connectors_->setDelegate(nullptr);
}

void AppSensitiveControlAgents::setActive(bool active)
{
    active_ = active;
    // Applies the new flag at once: forbidding stops the current agent, allowing starts the
    // candidate without waiting for a window change.
    refreshActiveAgent();
}

void AppSensitiveControlAgents::refreshActiveAgent()
{
    // Without a window source both texts stay empty and the choice still runs, so an agent that
    // applies to empty names can be picked.
    std::string appName;
    std::string windowTitle;
    if (windowInfo_)
        windowInfo_->current(appName, windowTitle);
    foregroundWindowChanged(QString::fromStdString(appName), QString::fromStdString(windowTitle));
}

void AppSensitiveControlAgents::resetPointers()
{
    if (overlay_) {
        overlay_->setPointerVisible(false, false);
        // Forced: a zoom still animating would refuse a plain request and stay
        // frozen over the desktop after the agent that started it is gone.
        overlay_->setZoomFactor(1.0f, true);
    }
    if (overlayPointerController_)
        overlayPointerController_->setActive(false);
    if (mousePointerController_)
        mousePointerController_->setActive(false);
}

void AppSensitiveControlAgents::stopCurrent()
{
    // current_ is cleared before the agent is told to stop, so a call coming back in during that
    // step finds no current agent and cannot stop it twice.
    IVavControlAgent* stopping = current_;
    current_ = nullptr;
    stopping->setActive(false);
    resetPointers();
}

void AppSensitiveControlAgents::agentRemoved(IVavControlAgent* agent)
{
    if (!agent)
        return;
    // The agent may be destroyed right after this: no pointer to it may stay,
    // whether or not it was active.
    if (agent == candidate_)
        candidate_ = nullptr;
    // No successor is chosen here; that waits for the next refresh or window change.
    if (agent == current_)
        stopCurrent();
}

void AppSensitiveControlAgents::foregroundWindowChanged(const QString& appName, const QString& windowTitle)
{
    const auto applies = [&](const IVavControlAgent& agent) {
        return agent.functioning() && agent.userEnabled() && agent.appliesTo(appName, windowTitle);
    };
    IVavControlAgent* candidate = embeddedAgents_->findAgent(applies);
    if (!candidate)
        candidate = connectors_->findAgent(applies);
    // Recorded before the activation check, so candidate() stays right even while activation is
    // forbidden.
    candidate_ = candidate;

    if (!active_ || !candidate) {
        if (current_)
            stopCurrent();
        return;
    }
    // The running agent keeps its pointer and zoom state when only the window title changes, or
    // when another window suits the same agent.
    if (candidate == current_)
        return;

    if (current_)
        current_->setActive(false);
    // Also runs when no agent was active, since the overlay or pointers may have been left on by
    // another user of them. Done after the start, it would undo what the new agent switches on.
    resetPointers();
    current_ = candidate;
    candidate->setActive(true);
    // The reset has just switched this controller off, so it is on only for an agent that asks for
    // it.
    if (mousePointerController_)
        mousePointerController_->setActive(candidate->wantsMousePointer());

    // Emitted on each switch to an agent with a usable address, not just the first; an agent
    // without one starts silently.
    const QString url = normalisedDetailsUrl(candidate->detailsUrl());
    if (!url.isEmpty())
        Q_EMIT firstTimeNoticeRequested(candidate->supportedApplicationName(), url);
}
