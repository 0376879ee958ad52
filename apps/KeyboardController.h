#pragma once

#include "apps/DeltaPositionPointerController.h"
#include "apps/FixedAccelMouseMoverParameterSource.h"
#include "apps/KeyboardModel.h"
#include "apps/gestures/MovementGestureDetector.h"
#include "bridge/control/VavEventRequester.h"
#include "bridge/control/ArmbandFollower.h"
#include "hub/vav/Enums.h"

#include <QPointer>
#include <QString>

class KeyboardWindow;
class VezUrezoraUsageReporter;

// The on-screen keyboard app. While its window shows it competes for the
// armband's events (priority 3, 5 while a fist drags the window); while it
// owns them the arm moves the pointer dot over the keys, and the keys the QML
// presses are injected into the application that has the focus. A fist over
// the drag bar drags the window; any other fist, and every fist release,
// brings the dot home to the top middle. Main thread only.
class KeyboardController : public ArmbandFollower, public VavEventRequester {
    Q_OBJECT

public:
    static constexpr float kHomeX = 0.5f;
    static constexpr float kHomeY = 0.14f;

    // The reporter is not owned and outlives the controller; null reports
    // nothing.
    explicit KeyboardController(VezUrezoraUsageReporter* usageReporter, QObject* parent = nullptr);
    ~KeyboardController() override;

    KeyboardModel& model() { return model_; }
    DeltaPositionPointerController& pointer() { return pointer_; }
    MovementGestureDetector& movementDetector() { return movement_; }

    // The window, made on first use. Callers that only ask about the window
    // (is the keyboard up?) use existingWindow(), which never makes one.
    KeyboardWindow* window();
    KeyboardWindow* existingWindow() const { return window_.data(); }
    bool isDragging() const { return dragging_; }

    void setVav(QVav* vav) override;

    int priority() const override;
    void activate() override;
    void deactivate() override;

Q_SIGNALS:
    void keyboardDismissed();

public Q_SLOTS:
    void onKeypress(QString keyText);

protected:
    void connectVavSignals() override;

private:
    void onPointerPositionUpdated();
    void onWindowVisibleChanged(bool visible);
    void onPose(uint64_t timestamp, uint pose);
    void setDragging(bool fistHeld);
    void sendKey(const QString& keyText);
    void hideWindow();
    void report(bool active);

    KeyboardModel model_;
    QPointer<KeyboardWindow> window_;
    FixedAccelMouseMoverParameterSource parameters_;
    DeltaPositionPointerController pointer_;
    VezUrezoraUsageReporter* usageReporter_;
    MovementGestureDetector movement_;
    vav::Pose lastPose_ = vav::Pose::Unknown;
    bool dragging_ = false;
};
