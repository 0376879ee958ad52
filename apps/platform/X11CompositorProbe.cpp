/*
 * Treats a screen as composited when its _NET_WM_CM_S<n> selection has an owner, which a
 * compositing manager holds while it runs. Without a display connection the answer is false.
 */
#include "apps/platform/X11CompositorProbe.h"

#include "apps/platform/X11Connection.h"
#include "apps/platform/X11Screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>

bool X11CompositorProbe::isComposited(quintptr window)
{
    Display* display = appsX11Display();
    if (!display)
        return false;
    const int screen = x11ScreenOfWindow(display, window);
    const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
    const Atom selection = XInternAtom(display, name.c_str(), False);
    return XGetSelectionOwner(display, selection) != 0;
}
