#pragma once

#include <QObject>

// Watches the user's key and mouse-button presses anywhere on the desktop
// without taking them from the application that receives them. Key presses
// come as Qt keys (Escape, Space and the arrows; every other key as
// Qt::Key_unknown), button presses as Qt mouse buttons; releases, pointer
// motion and the wheel are not reported. Injected input is seen too.
//
// Main thread only; signals are emitted on it.
class GlobalInputObserver : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // True when observing (also when it already was); false when the display
    // offers no way to observe, with the reason logged.
    virtual bool start() = 0;
    // Stops observing and releases what start() took; idempotent.
    virtual void stop() = 0;
    virtual bool isObserving() const = 0;

Q_SIGNALS:
    void keyPressed(int qtKey);
    void mouseButtonPressed(int qtButton);
};
