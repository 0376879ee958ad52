/*
 * Drives the overlay's pointer and keeps no position of its own: every read, and every relative
 * step, starts from what the overlay reports at that moment.
 */
#include "apps/OverlayPointerController.h"

#include "bridge/agents/ISystemOverlay.h"

OverlayPointerController::OverlayPointerController(IMouseMoverParameterSource* source, ISystemOverlay* overlay,
                                                   QObject* parent)
    : AbstractPointerController(source, parent)
    , overlay_(overlay)
{
}

float OverlayPointerController::x()
{
    return overlay_->x();
}

float OverlayPointerController::y()
{
    return overlay_->y();
}

void OverlayPointerController::moveBy(float dx, float dy)
{
    // A dx of 50 adds 0.05 to the current fraction. The sum is passed on unclamped.
    overlay_->setPosition(overlay_->x() + dx / 1000.0f, overlay_->y() + dy / 1000.0f);
}

void OverlayPointerController::setAbsolutePosition(float x, float y)
{
    overlay_->setPosition(x, y);
}
