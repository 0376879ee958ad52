#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (a session ending, Ctrl+C, a closed terminal)
// as a Qt signal on the GUI thread, so that the program can quit through its
// event loop: the exit event goes out, the windows close and the hand-off
// block is removed, instead of the process vanishing mid-flight. The handlers
// only write a byte to a socket pair; one instance per process.
//
// The signals are caught from construction on, before the application object
// exists, but are delivered only between watch() and unwatch(): a request
// that comes earlier waits for watch(), one that comes later (the program is
// already tearing down) is ignored. The default actions come back only with
// the destructor.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    // Needs the application object (its event dispatcher).
    void watch();
    // Before the application object goes.
    void unwatch();
    // Whether a request has been delivered: a program that got one while it
    // was still being built quits as soon as its loop runs.
    bool requested() const { return requested_; }

Q_SIGNALS:
    void terminationRequested(int signal);

private:
    void onReadable();

    QSocketNotifier* notifier_ = nullptr;
    bool requested_ = false;
};
