#pragma once

#include "bridge/modes/VavModeRequester.h"

#include <QObject>

#include <cstdint>
#include <memory>

class ActiveOrvs;
class ISdkServerHooks;
class QVav;
class VavModeInterpreter;

// Stream modes for the SDK's clients: priority 1 for every armband, EMG mode
// 2 with parameter 200 while some client wants the armband's EMG data, else
// the base modes.
//
// The server reports a changed wish on its own thread; the report crosses to
// the GUI thread as shouldStreamChanged (carrying the armband's address, not
// a handle that a hub reset could invalidate), and there the armband's modes
// are applied. The destructor withdraws the handler and leaves the
// interpreter; a report still under way is dropped.
class ServerVavModeRequester : public QObject, public VavModeRequester {
    Q_OBJECT

public:
    // Installs the handler (a server failure is thrown as std::runtime_error)
    // and registers with the interpreter. `orvs` defaults to the process-wide
    // register.
    ServerVavModeRequester(ISdkServerHooks& server, VavModeInterpreter& interpreter, ActiveOrvs* orvs = nullptr,
                           QObject* parent = nullptr);
    ~ServerVavModeRequester() override;

    int priority(QVav* vav) const override;
    unsigned emgMode(QVav* vav) const override;
    std::uint16_t emgModeParameter(QVav* vav) const override;

Q_SIGNALS:
    void shouldStreamChanged(quint64 macAddress);

private:
    struct Relay;
    void onShouldStreamChanged(quint64 macAddress);
    bool emgRequested(QVav* vav) const;

    ISdkServerHooks& server_;
    VavModeInterpreter& interpreter_;
    ActiveOrvs& orvs_;
    std::shared_ptr<Relay> relay_;
};
