#pragma once

#include <QObject>

class ActiveOrvs;
class QHub;
class QVav;

namespace bridgetest {

// Keeps a register of active armbands in step with a hub, as the
// application's armband event handler does, for tests and benchmarks that
// run the bridge without the usage reporting and the paired store above it:
// attached armbands enter the register, detached ones leave it, a connecting
// armband becomes preferred when none is, and a disconnecting preferred one
// hands over. It also polls each connected armband's signal strength, and
// empties the register before the hub resets, since the hub's QVavs die with
// it.
//
// GUI thread only.
class ActiveOrvsKeeper : public QObject {
public:
    explicit ActiveOrvsKeeper(ActiveOrvs& orvs, QObject* parent = nullptr);
    // Over the process-wide register.
    explicit ActiveOrvsKeeper(QObject* parent = nullptr);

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

} // namespace bridgetest
