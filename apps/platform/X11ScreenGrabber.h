#pragma once

#include "apps/platform/IScreenGrabber.h"

// Reads the root window of the window's X screen with XGetImage on the apps'
// own connection. The caller unmaps its windows and syncs its own connection
// first, so the server has taken them off the screen.
class X11ScreenGrabber : public IScreenGrabber {
public:
    int settleMilliseconds(quintptr window) override;
    QImage grab(quintptr window, const QRect& area) override;
};
