#pragma once

#include <QObject>

#include <memory>

class ControlAgentManager;
class ISdkServerHooks;
class QHub;

// Whether the armband is in use: at least one armband is connected and a
// control agent is active or an SDK client is attached. Recomputed on every
// connection change of the hub, activation change of an agent and activity
// report of the server; activeChanged goes out only when the answer changes.
// The server is asked only when no agent is active.
//
// The server reports from its own thread; the report crosses to the GUI
// thread before anything is read. The destructor withdraws the handler.
class ActiveTracker : public QObject {
    Q_OBJECT

public:
    // A server failure while installing the handler is thrown as
    // std::runtime_error. None of the arguments is owned.
    ActiveTracker(QHub& hub, ControlAgentManager& manager, ISdkServerHooks& server, QObject* parent = nullptr);
    ~ActiveTracker() override;

    bool isActive() const { return active_; }

public Q_SLOTS:
    void recompute();

Q_SIGNALS:
    void activeChanged(bool active);
    // Internal: carries the server's report to the GUI thread.
    void serverActivityReported();

private:
    struct Relay;

    QHub& hub_;
    ControlAgentManager& manager_;
    ISdkServerHooks& server_;
    std::shared_ptr<Relay> relay_;
    bool active_ = false;
};
