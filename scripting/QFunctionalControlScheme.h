#pragma once

#include "scripting/QControlScheme.h"

#include <memory>

class ActiveOrvs;
class QTimer;
struct ConnectorScript;

// The agent of a connector that loaded: it owns the script, follows the
// preferred armband, mirrors that armband's state into the script and calls
// the script's callbacks. The user switch and the developer mark live in the
// settings (ControlSchemeSettings.h), so they survive a reload.
//
// `onPeriodic` runs every 10 ms while the scheme is active; the timer is off
// otherwise. Every slot catches what the script host lets through, so no
// exception reaches the event loop. Main thread only.
class QFunctionalControlScheme : public QControlScheme {
    Q_OBJECT

public:
    // `orvs`: whose preferred armband to follow; null for the process's.
    QFunctionalControlScheme(std::unique_ptr<ConnectorScript> script, bool defaultEnabled,
                             ActiveOrvs* orvs = nullptr, QObject* parent = nullptr);
    // Closes the script (which lets go of what it still holds pressed).
    ~QFunctionalControlScheme() override;

    QString name() const override;
    QString identifier() const override;
    QString detailsUrl() const override;
    QString supportedApplicationName() const override;
    bool functioning() const override;
    bool developerAgent() const override;
    void setUserEnabled(bool enabled) override;
    bool userEnabled() const override;
    void setActive(bool active) override;
    bool isActive() const override;
    bool wantsMousePointer() const override;
    bool appliesTo(const QString& appName, const QString& windowTitle) const override;
    void setDeveloperAgent(bool developer) override;

    ConnectorScript& script() const { return *script_; }

public Q_SLOTS:
    void setVav(QVav* vav) override;

protected:
    void connectVavSignals() override;

private:
    template <typename Body>
    void guarded(const char* what, Body&& body) const;

    QTimer* periodicTimer_;
    std::unique_ptr<ConnectorScript> script_;
    bool userEnabled_;
    bool developerAgent_;
};
