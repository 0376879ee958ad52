#pragma once

#include <QImage>
#include <QRect>
#include <QtGlobal>

// Reads what the screen shows, for the zoom's picture.
class IScreenGrabber {
public:
    virtual ~IScreenGrabber() = default;

    // How long to wait, after the overlay windows were unmapped and the
    // server has processed it, before the screen shows what lies under them:
    // a frame when a compositing manager redraws the screen, else nothing.
    virtual int settleMilliseconds(quintptr window) = 0;
    // The picture of `area`, in the coordinates of the root window of
    // `window`'s X screen. Parts outside the root stay black; a failed read
    // gives a null image.
    virtual QImage grab(quintptr window, const QRect& area) = 0;
};
