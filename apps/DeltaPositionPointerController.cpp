/*
 * Both overrides let the base class act first and then record the delta: moveBy() stores dx and dy
 * as given, while an absolute position clears them, so a jump does not read as motion.
 */
#include "apps/DeltaPositionPointerController.h"

DeltaPositionPointerController::DeltaPositionPointerController(IMouseMoverParameterSource* source,
                                                               QObject* parent)
    : PositionPointerController(source, parent)
{
}

void DeltaPositionPointerController::moveBy(float dx, float dy)
{
    PositionPointerController::moveBy(dx, dy);
    lastDelta_ = QVector2D(dx, dy);
}

void DeltaPositionPointerController::setAbsolutePosition(float x, float y)
{
    PositionPointerController::setAbsolutePosition(x, y);
    lastDelta_ = QVector2D(0.0f, 0.0f);
}
