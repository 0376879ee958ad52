#pragma once

#include <QPointF>
#include <QSizeF>

// Where the screen picture goes, in painter units after scaling by `factor`,
// so that the point at fraction (cx, cy) of an area of `size` stays where it
// is on screen: ox = cx * (w * f - w) * -1 / f, likewise oy.
QPointF zoomOffset(const QSizeF& size, float cx, float cy, float factor);

// The factor a window draws: the overlay's factor clamped to 1..3.
float windowZoomFactor(float factor);
