#pragma once

#include <QObject>

#include <memory>

class GlobalInputObserver;

// The process-wide watch on the user's own key and button presses while a
// presentation runs: Escape, Space and the arrows as their Qt keys, every
// other key as Qt::Key_unknown, and button presses. It only observes; every
// event still reaches the application in front. Installed only while the
// presenter app is active. Main thread only.
class SystemGlobalKeyboardMouseEventFilter : public QObject {
    Q_OBJECT

public:
    // Built on first use over the X11 observer. Whoever installs it removes
    // it before the X connection may go (the presenter, when destroyed).
    static SystemGlobalKeyboardMouseEventFilter& instance();

    // Over a given observer (tests).
    explicit SystemGlobalKeyboardMouseEventFilter(std::unique_ptr<GlobalInputObserver> observer,
                                                  QObject* parent = nullptr);
    ~SystemGlobalKeyboardMouseEventFilter() override;

    // Both idempotent.
    void install();
    void remove();
    bool isInstalled() const;

Q_SIGNALS:
    void keyPressed(Qt::Key key);
    void mouseButtonPressed(Qt::MouseButton button);

private:
    std::unique_ptr<GlobalInputObserver> observer_;
};
