/*
 * Asks the server for the window's attributes to get its screen number; id 0 skips the query.
 */
#include "apps/platform/X11Screen.h"

#include <X11/Xlib.h>

int x11ScreenOfWindow(_XDisplay* display, quintptr window)
{
    XWindowAttributes attributes;
    if (window != 0 && XGetWindowAttributes(display, static_cast<Window>(window), &attributes) && attributes.screen)
        return XScreenNumberOfScreen(attributes.screen);
    return DefaultScreen(display);
}
