#pragma once

#include "apps/gestures/AdvancedGestureInformer.h"

class QTimer;

// A pose held for a set time. Both timers repeat: a pose held on keeps
// emitting detected() once per hold time and progress keeps growing past 1.0
// in steps of a third; releasing the pose always emits cancelled(), also
// after a detection.
class PoseHoldGestureDetector : public AdvancedGestureInformer {
    Q_OBJECT

public:
    PoseHoldGestureDetector(uint pose, int holdMilliseconds, QObject* parent = nullptr);

    AdvancedGestureType type() const override { return AdvancedGestureProvider::PoseHoldGesture; }
    uint targetPose() const { return targetPose_; }
    float progress() const { return progress_; }

protected:
    void connectVavSignals() override;
    void enabledChanged(bool enabled) override;

private Q_SLOTS:
    void onPose(uint64_t timestamp, uint pose);

private:
    void reset();

    uint targetPose_;
    uint lastPose_ = 65535;
    QTimer* holdTimer_;
    QTimer* progressTimer_;
    float progress_ = 0.0f;
};
