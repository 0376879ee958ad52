/*
 * Paints a picture whose colours depend only on root position, and logs each requested area.
 */
#include "apps/platform/PatternScreenGrabber.h"

QRgb PatternScreenGrabber::colourAt(int x, int y)
{
    // Division truncates toward zero, so -5 / 16 would fall into cell 0; negative positions get
    // cell -1 instead.
    const int cx = x >= 0 ? x / 16 : -1;
    const int cy = y >= 0 ? y / 16 : -1;
    return qRgb((cx * 37) & 0xff, (cy * 53) & 0xff, ((cx + cy) * 11) & 0xff);
}

QImage PatternScreenGrabber::grab(quintptr, const QRect& area)
{
    grabs.push_back(area);
    QImage picture(area.size(), QImage::Format_RGB32);
    for (int y = 0; y < area.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < area.width(); ++x)
            line[x] = colourAt(area.x() + x, area.y() + y);
    }
    return picture;
}
