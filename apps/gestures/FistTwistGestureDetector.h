#pragma once

#include "apps/gestures/AdvancedGestureInformer.h"

#include <QQuaternion>
#include <QVector3D>

// A fist twisted left or right about the forearm. While the fist is held the
// roll steps between orientation samples are weighted (down when the arm
// also swings about its other axes), scaled so that about 0.15 rad of twist
// toward the thumb side and 0.25 rad the other way reach the ends, summed
// and clamped to [-1, 1]; reaching an end is the gesture.
class FistTwistGestureDetector : public AdvancedGestureInformer {
    Q_OBJECT

public:
    explicit FistTwistGestureDetector(QObject* parent = nullptr);

    AdvancedGestureType type() const override { return AdvancedGestureProvider::FistTwistGesture; }

    bool leftAllowed() const { return leftAllowed_; }
    void setLeftAllowed(bool allowed) { leftAllowed_ = allowed; }
    bool rightAllowed() const { return rightAllowed_; }
    void setRightAllowed(bool allowed) { rightAllowed_ = allowed; }
    bool isTracking() const { return tracking_; }
    float twistValue() const { return value_; }

    // The weight of a roll step for a gyroscope sample: 1.0 for a clean
    // twist (and for an all-zero sample), down to 0.25 when most of the
    // rate is not about the forearm.
    static float weight(const QVector3D& gyro);

Q_SIGNALS:
    void fistTwistLeftGestureDetected();
    void fistTwistRightGestureDetected();

protected:
    void connectVavSignals() override;
    void enabledChanged(bool enabled) override;

private Q_SLOTS:
    void onPose(uint64_t timestamp, uint pose);
    void onOrientation(uint64_t timestamp, QQuaternion orientation);
    void onGyroscope(uint64_t timestamp, QVector3D gyro);

private:
    bool leftAllowed_ = true;
    bool rightAllowed_ = true;
    bool tracking_ = false;
    uint lastPose_ = 65535;
    QQuaternion current_{0.0f, 0.0f, 0.0f, 0.0f};
    QQuaternion reference_{0.0f, 0.0f, 0.0f, 0.0f};
    float value_ = 0.0f;
    QVector3D gyro_;
};
