/*
 * Opens one X connection on first use and hands the same one to later callers, who must not close
 * it.
 */
#include "apps/platform/X11Connection.h"

#include "apps/AppsLog.h"
#include "bridge/platform/X11ErrorHandler.h"

#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>

namespace {

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

} // namespace

_XDisplay* appsX11Display()
{
    static std::unique_ptr<Display, DisplayCloser> display = [] {
        installNonFatalX11ErrorHandler();
        Display* opened = XOpenDisplay(nullptr);
        // A failed open is kept as well: later calls return null without retrying or logging
        // again.
        if (!opened) {
            const char* name = std::getenv("DISPLAY");
            qCWarning(vezApps) << "overlay: cannot open X display" << (name ? name : "(DISPLAY not set)");
        }
        return std::unique_ptr<Display, DisplayCloser>(opened);
    }();
    return display.get();
}
