#pragma once

#include "bridge/OrientationMapper.h"
#include "bridge/agents/IPointerController.h"
#include "bridge/control/ArmbandFollower.h"

class IMouseMoverParameterSource;

// Turns the gyroscope of the preferred armband into pointer motion. The
// mapper runs on every sample, active or not, so its sub-pixel remainders
// keep accumulating; only an active controller moves anything. Created
// inactive. Main thread only.
class AbstractPointerController : public ArmbandFollower, public IPointerController {
    Q_OBJECT
    Q_PROPERTY(float x READ x NOTIFY positionUpdated)
    Q_PROPERTY(float y READ y NOTIFY positionUpdated)

public:
    // The source is not owned and outlives the controller.
    explicit AbstractPointerController(IMouseMoverParameterSource* source, QObject* parent = nullptr);

    // Calls setAbsolutePosition, then emits positionUpdated(), active or not.
    void setPosition(float x, float y) override;
    Q_INVOKABLE void setActive(bool active) override;
    Q_INVOKABLE bool active() override;
    Q_INVOKABLE void center() override;

Q_SIGNALS:
    void positionUpdated();

protected:
    void connectVavSignals() override;

    virtual void moveBy(float dx, float dy) = 0;
    virtual void setAbsolutePosition(float x, float y) = 0;

private:
    void onGyroscope(const QVector3D& gyroscope);

    bool active_ = false;
    IMouseMoverParameterSource* source_;
    OrientationMapper mapper_;
};
