#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <string>

class IForegroundProbe;
class QSocketNotifier;

// Watches the foreground window and announces each change of the pair
// (application name, window title), on the GUI thread from construction
// until destruction. With a probe that can tell when the pair may have
// changed (the X11 one, where the window manager keeps _NET_ACTIVE_WINDOW)
// it asks only then, and nothing wakes it while nothing changes; otherwise,
// and while that probe cannot tell, it polls.
class QForegroundWindowInfo : public QObject {
    Q_OBJECT

public:
    // probe: not owned; nullptr uses an X11 probe owned by this object.
    // intervalMs: the poll's.
    explicit QForegroundWindowInfo(IForegroundProbe* probe = nullptr, int intervalMs = 100,
                                   QObject* parent = nullptr);
    ~QForegroundWindowInfo() override;

    // The last announced pair, for re-evaluating without waiting for a change.
    void current(std::string& appName, std::string& windowTitle) const;

    // Whether the poll runs (no probe, or no window manager, to tell of
    // changes).
    bool isPolling() const { return timer_->isActive(); }

public Q_SLOTS:
    // Probes once and announces a changed pair.
    void poll();

Q_SIGNALS:
    void changed(QString appName, QString windowTitle);

private:
    void pollAndTakeChanges();
    void takeChanges();

    std::unique_ptr<IForegroundProbe> ownedProbe_;
    IForegroundProbe* probe_;
    QTimer* timer_;
    // Declared after the probe it watches, so that it goes first.
    std::unique_ptr<QSocketNotifier> notifier_;
    std::string appName_;
    std::string windowTitle_;
};
