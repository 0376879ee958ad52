#pragma once

#include "bridge/control/ArmbandFollower.h"

#include <QString>

// Something that turns the armband's gestures into actions for one kind of
// foreground application: a connector script or a built-in app. The chooser
// (AppSensitiveControlAgents) activates at most one agent at a time.
//
// An agent emits userEnabledChanged when its user switch changes and
// activeChanged when it starts or stops acting. GUI thread only.
class IVavControlAgent : public ArmbandFollower {
    Q_OBJECT

public:
    explicit IVavControlAgent(QObject* parent = nullptr)
        : ArmbandFollower(parent)
    {
    }

    virtual QString name() const = 0;
    // Stable reverse-domain text; the first argument of both signals.
    virtual QString identifier() const = 0;
    // The agent's script file; empty for the built-in apps.
    virtual QString filePath() const = 0;
    virtual QString detailsUrl() const = 0;
    // The application the agent drives now, named in the first-time notice.
    virtual QString supportedApplicationName() const = 0;
    virtual bool functioning() const = 0;
    // Installed from its own place in developer mode: its file is never deleted.
    virtual bool developerAgent() const = 0;
    // A connector script file: only these are reordered and removed in bulk.
    virtual bool scriptAgent() const = 0;
    virtual void setUserEnabled(bool enabled) = 0;
    virtual bool userEnabled() const = 0;
    virtual void setActive(bool active) = 0;
    virtual bool isActive() const = 0;
    virtual bool wantsMousePointer() const = 0;
    virtual QString iconSource() const = 0;
    virtual QString inactiveIconSource() const = 0;
    virtual bool hasOpenAction() const = 0;
    virtual void doOpenAction() = 0;
    virtual bool appliesTo(const QString& appName, const QString& windowTitle) const = 0;

Q_SIGNALS:
    void activeChanged(QString identifier, bool isActive);
    void userEnabledChanged(QString identifier, bool enabled);
};
