#pragma once

#include "bridge/control/ArmbandFollower.h"

class QQuaternion;
class QVav;

// Base of the detectors that recognise a compound gesture from one armband's
// pose and motion stream. setEnabled always calls the enabledChanged hook,
// which each detector overrides to reset itself when switched off.
// Main thread only.
class AdvancedGestureDetector : public ArmbandFollower {
    Q_OBJECT

public:
    explicit AdvancedGestureDetector(bool enabled, QObject* parent = nullptr);

    bool isEnabled() const { return enabled_; }
    Q_INVOKABLE void setEnabled(bool enabled);

protected:
    virtual void enabledChanged(bool enabled);

    // Pitch and roll of `q` in radians, with the sign flipped while the
    // followed armband's x axis points toward the elbow.
    float pitchOf(const QQuaternion& q) const;
    float rollOf(const QQuaternion& q) const;
    bool flipped() const;

private:
    bool enabled_;
};
