/*
 * Keeps a pointer position in a PointerArea and shows it to callers as fractions. The 1000 in x()
 * and y() is the box size given to the constructor, so the two must change together; 250 in the
 * box reads as 0.25.
 */
#include "apps/PositionPointerController.h"

PositionPointerController::PositionPointerController(IMouseMoverParameterSource* source, QObject* parent)
    : AbstractPointerController(source, parent)
    , area_(0.0f, 0.0f, 1000.0f, 1000.0f)
{
}

float PositionPointerController::x()
{
    return area_.x() / 1000.0f;
}

float PositionPointerController::y()
{
    return area_.y() / 1000.0f;
}

void PositionPointerController::moveBy(float dx, float dy)
{
    area_.moveBy(dx, dy);
}

void PositionPointerController::setAbsolutePosition(float x, float y)
{
    area_.setNormalized(x, y);
}
