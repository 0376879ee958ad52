#pragma once

#include "apps/platform/IScreenGrabber.h"

#include <vector>

// Test double: every grab returns a synthetic pattern (a colour per 16-pixel
// cell, from the cell's position in the root window) and is logged.
class PatternScreenGrabber : public IScreenGrabber {
public:
    int settleMilliseconds(quintptr) override { return settle; }
    QImage grab(quintptr window, const QRect& area) override;

    // The colour the pattern has at root pixel (x, y).
    static QRgb colourAt(int x, int y);

    int settle = 0;
    std::vector<QRect> grabs;
};
