#pragma once

#include "apps/gestures/AdvancedGestureDetector.h"

#include <QQuaternion>

#include <deque>

// The arm's pitch as a value for scrolling through a list: the mean of the
// last 35 pitches plus 0.4 (smoothed) and the latest pitch plus 0.4
// (absolute); fingers spread selects.
class PitchMappingGestureDetector : public AdvancedGestureDetector {
    Q_OBJECT

public:
    explicit PitchMappingGestureDetector(QObject* parent = nullptr);

Q_SIGNALS:
    void pitchMappingUpdated(float mapping);
    void absolutePitchMappingUpdated(float mapping);
    void pitchMappingDetectedSelection();

protected:
    void connectVavSignals() override;
    void enabledChanged(bool enabled) override;

private Q_SLOTS:
    void onPose(uint64_t timestamp, uint pose);
    void onOrientation(uint64_t timestamp, QQuaternion orientation);

private:
    std::deque<float> history_;
};
