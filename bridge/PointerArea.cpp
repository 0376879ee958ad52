#include "bridge/PointerArea.h"

#include <algorithm>
#include <cmath>

namespace {

// max/min rather than std::clamp: a box given the wrong way round must not be
// undefined behaviour.
float clampTo(float value, float low, float high)
{
    return std::max(low, std::min(value, high));
}

} // namespace

PointerArea::PointerArea(float minX, float minY, float maxX, float maxY)
    : minX_(minX)
    , minY_(minY)
    , maxX_(maxX)
    , maxY_(maxY)
{
}

void PointerArea::setNormalized(float tx, float ty)
{
    // A NaN or infinite input would otherwise stick in the position for good.
    if (!std::isfinite(tx) || !std::isfinite(ty))
        return;
    x_ = clampTo(minX_ + tx * (maxX_ - minX_), minX_, maxX_);
    y_ = clampTo(minY_ + ty * (maxY_ - minY_), minY_, maxY_);
}

void PointerArea::moveBy(float dx, float dy)
{
    if (!std::isfinite(dx) || !std::isfinite(dy))
        return;
    x_ = clampTo(x_ + dx, minX_, maxX_);
    y_ = clampTo(y_ + dy, minY_, maxY_);
}
