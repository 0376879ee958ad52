#pragma once

#include "apps/AbstractPointerController.h"
#include "bridge/PointerArea.h"

// A virtual pointer in a 0..1000 box: 1000 pixels of armband motion cross it.
// x() and y() are fractions and never leave 0..1.
class PositionPointerController : public AbstractPointerController {
    Q_OBJECT

public:
    explicit PositionPointerController(IMouseMoverParameterSource* source, QObject* parent = nullptr);

    float x() override;
    float y() override;

protected:
    void moveBy(float dx, float dy) override;
    void setAbsolutePosition(float x, float y) override;

private:
    PointerArea area_;
};
