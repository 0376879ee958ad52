#pragma once

#include <QObject>

class ActiveOrvs;
class QHub;
class QVav;

// Keeps the register of active armbands in step with the hub: attached
// armbands enter it, detached ones leave it, a connecting armband becomes
// preferred when none is, and a disconnecting preferred one hands over. It
// also polls each connected armband's signal strength, and empties the
// register before the hub resets, since the hub's QVavs die with it.
//
// GUI thread only.
class VavEventHandler : public QObject {
    Q_OBJECT

public:
    explicit VavEventHandler(ActiveOrvs& orvs, QObject* parent = nullptr);
    // Over the process-wide register.
    explicit VavEventHandler(QObject* parent = nullptr);

    // Connects the handlers below to the hub's signals.
    void connectTo(QHub& hub);

    void onAttached(QVav& vav);
    void onDetached(QVav& vav);
    void onConnected(QVav& vav);
    void onDisconnected(QVav& vav);
    void onWillReset();

private:
    ActiveOrvs& orvs_;
};
