/*
 * Lets the pointer-controller interface drive the system mouse. Reads and relative moves pass
 * straight through to the ISystemMouse, while absolute positions come in as fractions of the
 * primary screen and are scaled first.
 */
#include "apps/MousePointerController.h"

#include "bridge/platform/DefaultInputBackend.h"
#include "bridge/platform/IInputBackend.h"
#include "bridge/platform/ISystemMouse.h"

namespace {

QSizeF backendPrimarySize()
{
    const ScreenBounds bounds = defaultInputBackend().screenBounds();
    // Edges 1920 and 4480 give a width of 2560, wherever the screen starts.
    return QSizeF(bounds.right - bounds.left, bounds.bottom - bounds.top);
}

} // namespace

// The mouse is used without a null check, so it must be valid for every call. An empty screenSize
// selects the backend's bounds.
MousePointerController::MousePointerController(IMouseMoverParameterSource* source, ISystemMouse* mouse,
                                               ScreenSize screenSize, QObject* parent)
    : AbstractPointerController(source, parent)
    , mouse_(mouse)
    , screenSize_(screenSize ? std::move(screenSize) : ScreenSize(backendPrimarySize))
{
}

float MousePointerController::x()
{
    float x = 0.0f;
    float y = 0.0f;
    mouse_->position(x, y);
    return x;
}

float MousePointerController::y()
{
    float x = 0.0f;
    float y = 0.0f;
    mouse_->position(x, y);
    return y;
}

void MousePointerController::moveBy(float dx, float dy)
{
    mouse_->moveBy(dx, dy);
}

void MousePointerController::setAbsolutePosition(float x, float y)
{
    // Mouse coordinates count from the primary screen's own top-left corner,
    // wherever that output sits on the root window; the backend places them.
    const QSizeF size = screenSize_();
    // On a 1920 x 1080 screen (0.5, 0.25) becomes (960, 270). The size is asked for on each call.
    mouse_->moveTo(x * static_cast<float>(size.width()), y * static_cast<float>(size.height()));
}
