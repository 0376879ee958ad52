/*
 * Combines hub, agent and server state into one flag and signals when it flips. Hub and agent
 * changes call recompute() directly, while server reports pass through a shared relay and a queued
 * signal first. The flag is never adjusted piecemeal: each trigger works it out afresh from the
 * sources.
 */
#include "bridge/agents/ActiveTracker.h"

#include "bridge/BridgeLog.h"
#include "bridge/agents/ConnectorModel.h"
#include "bridge/agents/ControlAgentManager.h"
#include "bridge/agents/EmbeddedAgentModel.h"
#include "bridge/hub/QHub.h"
#include "bridge/modes/ISdkServerHooks.h"

#include <exception>
#include <mutex>

// Shared by the tracker and the installed handler, so a late report still finds a live mutex and a
// null target instead of a destroyed tracker.
struct ActiveTracker::Relay {
    std::mutex mutex;
    ActiveTracker* target = nullptr;

    void report()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (target)
            Q_EMIT target->serverActivityReported();
    }
};

ActiveTracker::ActiveTracker(QHub& hub, ControlAgentManager& manager, ISdkServerHooks& server, QObject* parent)
    : QObject(parent)
    , hub_(hub)
    , manager_(manager)
    , server_(server)
    , relay_(std::make_shared<Relay>())
{
    connect(&hub_, &QHub::connectionChanged, this, &ActiveTracker::recompute);
    connect(&manager_, &ControlAgentManager::controlSchemeActiveChanged, this, &ActiveTracker::recompute);
    connect(&manager_, &ControlAgentManager::embeddedAgentActiveChanged, this, &ActiveTracker::recompute);
    // Queued, so recompute() runs from the tracker's event loop and not inside the reporting
    // thread's call.
    connect(this, &ActiveTracker::serverActivityReported, this, &ActiveTracker::recompute, Qt::QueuedConnection);
    relay_->target = this;
    std::shared_ptr<Relay> relay = relay_;
    // The handler captures the relay, not `this`; the target is already set, so even an immediate
    // report gets through.
    server_.setActivityHandler([relay] { relay->report(); });
}

ActiveTracker::~ActiveTracker()
{
    // An exception leaving a destructor would end the program, so a failure is only logged;
    // clearing the target below still cuts off reports.
    try {
        server_.setActivityHandler(nullptr);
    } catch (const std::exception& error) {
        qCWarning(vezBridge) << "Cannot withdraw the activity handler:" << error.what();
    }
    // Waits for a report in progress, which may still be using the tracker.
    std::lock_guard<std::mutex> lock(relay_->mutex);
    relay_->target = nullptr;
}

void ActiveTracker::recompute()
{
    bool active = false;
    if (hub_.connectedCount() > 0) {
        if (manager_.connectors().hasActiveAgent() || manager_.embeddedAgents().hasActiveAgent()) {
            active = true;
        } else {
            try {
                active = server_.connectionCount() > 0;
            } catch (const std::exception& error) {
                qCWarning(vezBridge) << "Cannot count the SDK clients:" << error.what();
                return; // the previous answer stands
            }
        }
    }
    if (active == active_)
        return;
    active_ = active;
    Q_EMIT activeChanged(active);
}
