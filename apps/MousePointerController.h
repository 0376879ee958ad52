#pragma once

#include "apps/AbstractPointerController.h"

#include <QSizeF>

#include <functional>

class ISystemMouse;

// Moves the real cursor. x() and y() are pixels of the primary screen;
// setPosition takes fractions of it.
class MousePointerController : public AbstractPointerController {
    Q_OBJECT

public:
    // The primary screen's size in pixels.
    using ScreenSize = std::function<QSizeF()>;

    // Neither is owned; both outlive the controller. `screenSize` defaults to
    // the size the default input backend reports for the primary screen.
    MousePointerController(IMouseMoverParameterSource* source, ISystemMouse* mouse, ScreenSize screenSize = {},
                           QObject* parent = nullptr);

    float x() override;
    float y() override;

protected:
    void moveBy(float dx, float dy) override;
    void setAbsolutePosition(float x, float y) override;

private:
    ISystemMouse* mouse_;
    ScreenSize screenSize_;
};
