#pragma once

#include "apps/AbstractPointerController.h"

class ISystemOverlay;

// Moves the overlay's presentation pointer; positions are fractions, and a
// pixel of armband motion is a thousandth of the screen.
class OverlayPointerController : public AbstractPointerController {
    Q_OBJECT

public:
    // The overlay is not owned and outlives the controller.
    OverlayPointerController(IMouseMoverParameterSource* source, ISystemOverlay* overlay, QObject* parent = nullptr);

    float x() override;
    float y() override;

protected:
    void moveBy(float dx, float dy) override;
    void setAbsolutePosition(float x, float y) override;

private:
    ISystemOverlay* overlay_;
};
