/*
 * Computes how far a magnified picture shifts so that one point stays put: width 1000, cx 0.5 and
 * factor 2 give -250.
 */
#include "apps/ZoomGeometry.h"

#include <algorithm>

QPointF zoomOffset(const QSizeF& size, float cx, float cy, float factor)
{
    const double f = factor;
    const double w = size.width();
    const double h = size.height();
    return QPointF(cx * (w * f - w) * -1.0 / f, cy * (h * f - h) * -1.0 / f);
}

float windowZoomFactor(float factor)
{
    // Written as a negation so that NaN also gives 1.0.
    if (!(factor >= 1.0f))
        return 1.0f;
    return std::min(factor, 3.0f);
}
