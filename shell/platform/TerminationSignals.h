#pragma once

#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (a session ending, Ctrl+C, a closed terminal)
// as a Qt signal on the GUI thread, so that the program can quit through its
// event loop: the exit event goes out, the windows close and the hand-off
// block is removed, instead of the process vanishing mid-flight. The handlers
// only write a byte to a socket pair; one instance per process.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(QObject* parent = nullptr);
    // Puts the default handlers back.
    ~TerminationSignals() override;

Q_SIGNALS:
    void terminationRequested(int signal);

private:
    void onReadable();

    QSocketNotifier* notifier_ = nullptr;
};
