#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <string>

class IForegroundProbe;

// Watches the foreground window and announces each change of the pair
// (application name, window title). Polls on the GUI thread from
// construction until destruction.
class QForegroundWindowInfo : public QObject {
    Q_OBJECT

public:
    // probe: not owned; nullptr uses an X11 probe owned by this object.
    explicit QForegroundWindowInfo(IForegroundProbe* probe = nullptr, int intervalMs = 100,
                                   QObject* parent = nullptr);
    ~QForegroundWindowInfo() override;

    // The last announced pair, for re-evaluating without waiting for a change.
    void current(std::string& appName, std::string& windowTitle) const;

public Q_SLOTS:
    void poll();

Q_SIGNALS:
    void changed(QString appName, QString windowTitle);

private:
    std::unique_ptr<IForegroundProbe> ownedProbe_;
    IForegroundProbe* probe_;
    QTimer* timer_;
    std::string appName_;
    std::string windowTitle_;
};
