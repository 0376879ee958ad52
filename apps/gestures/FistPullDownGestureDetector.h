#pragma once

#include "apps/gestures/AdvancedGestureDetector.h"

#include <QQuaternion>

#include <deque>

// A fist made with the arm raised and then pulled down (opens the
// quick-launch menu; reversed, the fist is made low and raised). Pitch in
// radians: the gesture can start once the arm is above 0.88 at rest (cleared
// again at 0.8 or below), starts when a fist is made above 0.8 (reversed:
// below 0.5), and succeeds when the pitch predicted from the recent motion at
// release is below 0.5 (reversed: above 0.2).
class FistPullDownGestureDetector : public AdvancedGestureDetector {
    Q_OBJECT
    Q_PROPERTY(bool isReversed READ isReversed WRITE setIsReversed NOTIFY isReversedChanged)

public:
    explicit FistPullDownGestureDetector(QObject* parent = nullptr);

    bool isReversed() const { return reversed_; }
    void setIsReversed(bool reversed);
    bool canStart() const { return canStart_; }
    bool isStarted() const { return started_; }

Q_SIGNALS:
    void fistPullDownGestureCanStartChanged(bool canStart);
    void fistPullDownGestureStarted();
    void fistPullDownGestureUpdated(float progress);
    void fistPullDownGestureCompleted(bool succeeded);
    void isReversedChanged();

protected:
    void connectVavSignals() override;
    void enabledChanged(bool enabled) override;

private Q_SLOTS:
    void onPose(uint64_t timestamp, uint pose);
    void onOrientation(uint64_t timestamp, QQuaternion orientation);

private:
    void announceCanStart();
    void reset();

    uint lastPose_ = 65535;
    float start_ = 0.0f;
    float current_ = 0.0f;
    std::deque<float> history_;
    bool canStart_ = false;
    bool started_ = false;
    bool reversed_ = false;
};
