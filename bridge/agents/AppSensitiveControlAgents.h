#pragma once

#include "bridge/agents/IAppSensitivityDelegate.h"

#include <QObject>
#include <QString>

class ConnectorModel;
class EmbeddedAgentModel;
class IPointerController;
class ISystemOverlay;
class IVavControlAgent;
class QForegroundWindowInfo;

// Chooses the agent for the foreground application and hands activation from
// one agent to the next. The candidate is the first agent that functions, is
// enabled by the user and applies to the application, built-in apps before
// connectors, each list in its order. While activation is allowed the
// candidate is made the active agent; every change of agent deactivates the
// old one and resets the overlay and both pointer controllers before the new
// one starts.
//
// While activation is not allowed (another requester owns the armband's
// events) the candidate is still kept up to date, but the overlay and the
// pointer controllers are left to the owner: they are reset only when an
// agent was active and stops.
//
// None of the pointers is owned. GUI thread only.
class AppSensitiveControlAgents : public QObject, public IAppSensitivityDelegate {
    Q_OBJECT

public:
    AppSensitiveControlAgents(QForegroundWindowInfo* windowInfo, ISystemOverlay* overlay,
                              IPointerController* overlayPointerController,
                              IPointerController* mousePointerController, EmbeddedAgentModel* embeddedAgents,
                              ConnectorModel* connectors, QObject* parent = nullptr);
    // Leaves both models without a delegate.
    ~AppSensitiveControlAgents() override;

    // Allows or forbids activation, then chooses again.
    void setActive(bool active);
    bool isActive() const { return active_; }

    void refreshActiveAgent() override;
    void agentRemoved(IVavControlAgent* agent) override;

    // The agent chosen for the last foreground application, active or not.
    IVavControlAgent* candidate() const { return candidate_; }
    // The agent activated now, or null.
    IVavControlAgent* current() const { return current_; }

public Q_SLOTS:
    void foregroundWindowChanged(const QString& appName, const QString& windowTitle);

Q_SIGNALS:
    // An agent that drives `name` started; the manager decides whether the
    // user sees the first-time notice.
    void firstTimeNoticeRequested(QString name, QString url);

private:
    void resetPointers();
    void stopCurrent();

    QForegroundWindowInfo* windowInfo_;
    ISystemOverlay* overlay_;
    IPointerController* overlayPointerController_;
    IPointerController* mousePointerController_;
    EmbeddedAgentModel* embeddedAgents_;
    ConnectorModel* connectors_;
    IVavControlAgent* current_ = nullptr;
    IVavControlAgent* candidate_ = nullptr;
    bool active_ = true;
};
