#pragma once

#include "apps/gestures/FistTwistGestureDetector.h"
#include "apps/gestures/PoseHoldGestureDetector.h"
#include "bridge/control/ArmbandFollower.h"

class AbstractPointerController;
class AdvancedGestureProvider;
class IZoomer;

// The gesture logic of the presenter app. A fist shows the pointer while it
// is held, a fist twisted left latches it, one twisted right zooms in about
// it, a double tap steps forward (or ends the zoom or the latch), and wave in
// held steps back once per hold time. While zoomed or latched the twist and
// wave-in detectors are off. Main thread only.
class PresentationController : public ArmbandFollower {
    Q_OBJECT

public:
    enum PointerState { Hidden = 0, Shown = 1, Latched = 2 };
    Q_ENUM(PointerState)

    // None is owned; all outlive the controller. `waveInHoldMs` is how long
    // wave in is held for a step back.
    PresentationController(IZoomer* zoomer, AdvancedGestureProvider* provider, AbstractPointerController* pointer,
                           int waveInHoldMs = 1000, QObject* parent = nullptr);
    ~PresentationController() override;

    // Follows the armband, passes it to both detectors, and unlocks it in
    // hold mode while active.
    void setVav(QVav* vav) override;

    void setActive(bool active);
    bool isActive() const { return active_; }
    void setPointerEnabled(bool enabled);
    bool pointerEnabled() const { return pointerEnabled_; }
    void setStepEnabled(bool enabled);
    bool stepEnabled() const { return stepEnabled_; }
    void setZoomEnabled(bool enabled);
    bool zoomEnabled() const { return zoomEnabled_; }
    bool tailEnabled() const { return tailEnabled_; }
    bool isZoomed() const { return zoomed_; }
    PointerState pointerState() const { return pointerState_; }

    void setPointerState(PointerState state);
    void setZoom(bool on, bool force);

    FistTwistGestureDetector& twistDetector() { return twist_; }
    PoseHoldGestureDetector& waveInHoldDetector() { return waveInHold_; }

Q_SIGNALS:
    void stepAdvanced();
    void stepRetracted();
    void pointerVisibilityChanged(bool visible, bool tailVisible);
    void pointerStateChanged(PresentationController::PointerState state);

protected:
    void connectVavSignals() override;

private Q_SLOTS:
    void onPose(uint64_t timestamp, uint pose);
    void onArmSyncedChanged();

private:
    void updateDetectors();

    IZoomer* zoomer_;
    AdvancedGestureProvider* provider_;
    AbstractPointerController* pointer_;
    bool stepEnabled_ = false;
    bool pointerEnabled_ = true;
    const bool tailEnabled_ = true;
    bool zoomEnabled_ = true;
    bool active_ = false;
    uint lastPose_ = 65535;
    FistTwistGestureDetector twist_;
    PoseHoldGestureDetector waveInHold_;
    bool zoomed_ = false;
    PointerState pointerState_ = Hidden;
};
