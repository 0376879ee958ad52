/*
 * Runs a float property from its current value to a requested one at constant speed. animateTo
 * sets the target before it starts the animation, whose steps arrive through setZoomFactor; the
 * step that lands exactly on the target signals completion.
 */
#include "apps/ZoomFactorAnimator.h"

#include <cmath>

ZoomFactorAnimator::ZoomFactorAnimator(QObject* parent)
    : QObject(parent)
    , animation_(this, QByteArrayLiteral("zoomFactor"))
{
}

bool ZoomFactorAnimator::animateTo(float factor, bool force)
{
    if (!force && isAnimating())
        return false;
    animation_.stop();
    target_ = factor;
    // In double precision: 1.5 / 0.002 in float is a hair under 750 and would
    // truncate to 749 ms.
    const double distance = std::fabs(static_cast<double>(current_) - static_cast<double>(factor));
    // From 1.0 to 2.5 takes 750 ms; an unchanged factor gives a zero duration, which ends at once.
    animation_.setDuration(static_cast<int>(distance / 0.002));
    animation_.setStartValue(current_);
    animation_.setEndValue(factor);
    animation_.start();
    return true;
}

void ZoomFactorAnimator::setZoomFactor(float factor)
{
    current_ = factor;
    Q_EMIT zoomFactorChanged();
    if (current_ == target_)
        Q_EMIT zoomCompleted();
}

bool ZoomFactorAnimator::isAnimating() const
{
    return animation_.state() == QAbstractAnimation::Running;
}
