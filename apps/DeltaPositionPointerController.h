#pragma once

#include "apps/PositionPointerController.h"

#include <QVector2D>

// A position controller that also remembers the last delta armband motion
// applied; setting the position resets it to (0, 0).
class DeltaPositionPointerController : public PositionPointerController {
    Q_OBJECT

public:
    explicit DeltaPositionPointerController(IMouseMoverParameterSource* source, QObject* parent = nullptr);

    QVector2D lastDelta() const { return lastDelta_; }

protected:
    void moveBy(float dx, float dy) override;
    void setAbsolutePosition(float x, float y) override;

private:
    QVector2D lastDelta_;
};
