/*
 * Combines two independent reasons for windows to exist, a visible pointer and a zoom away from
 * 1.0, and forwards the clamped state to the subclass. setZoomFactor() only hands a target to the
 * animator; the animator's change signal drives zoomStep(), which copies the animated factor into
 * zoomFactor_ and applies it.
 */
#include "apps/AbstractSystemOverlay.h"

#include <algorithm>
#include <cmath>

namespace {

float clampTo(float value, float low, float high)
{
    // NaN counts as the low end rather than travelling on into the windows.
    if (!(value >= low))
        return low;
    return std::min(value, high);
}

} // namespace

AbstractSystemOverlay::AbstractSystemOverlay(QObject* parent)
    : QObject(parent)
{
    connect(&animator_, &ZoomFactorAnimator::zoomFactorChanged, this, &AbstractSystemOverlay::zoomStep);
}

void AbstractSystemOverlay::setPointerVisible(bool visible, bool tailVisible)
{
    // At any other factor the zoom already has the windows up.
    if (visible && !pointerVisible_ && zoomFactor_ == 1.0f)
        showWindows();
    pointerVisible_ = visible;
    tailVisible_ = tailVisible;
    applyPointerVisibility(visible, tailVisible);
    if (!pointerVisible_ && zoomFactor_ == 1.0f)
        hideWindows();
}

void AbstractSystemOverlay::setPosition(float x, float y)
{
    x_ = clampTo(x, 0.0f, 1.0f);
    y_ = clampTo(y, 0.0f, 1.0f);
    applyPosition(x_, y_);
}

void AbstractSystemOverlay::setZoomCenter(float x, float y)
{
    zoomCenterX_ = clampTo(x, 0.0f, 1.0f);
    zoomCenterY_ = clampTo(y, 0.0f, 1.0f);
    zoomStep();
}

bool AbstractSystemOverlay::setZoomFactor(float factor, bool force)
{
    return animator_.animateTo(clampTo(factor, 0.1f, 10.0f), force);
}

void AbstractSystemOverlay::setPointerColor(const QColor& color)
{
    applyPointerColor(color);
}

void AbstractSystemOverlay::zoomStep()
{
    const float next = animator_.zoomFactor();
    // Judged before zoomFactor_ is overwritten: a step from 1.0 to 1.2 begins a zoom, one from 1.2
    // to 1.4 does not.
    const bool begin = zoomFactor_ == 1.0f && next != 1.0f;
    if (next != 1.0f && !pointerVisible_ && zoomFactor_ == 1.0f)
        showWindows();
    if (begin)
        Q_EMIT willBeginZoom();
    zoomFactor_ = next;
    applyZoom(zoomCenterX_, zoomCenterY_, zoomFactor_);
    if (begin) {
        didBeginOwed_ = true;
        if (!isTakingPicture())
            pictureTaken();
    }
    if (zoomFactor_ == 1.0f && !pointerVisible_)
        hideWindows();
}

void AbstractSystemOverlay::pictureTaken()
{
    if (!didBeginOwed_)
        return;
    // Cleared before the signal, so a slot that leads back here cannot send it twice.
    didBeginOwed_ = false;
    Q_EMIT didBeginZoom();
}
