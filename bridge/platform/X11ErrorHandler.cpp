#include "bridge/platform/X11ErrorHandler.h"

#include "bridge/BridgeLog.h"

#include <X11/Xlib.h>

#include <mutex>

namespace {

int logAndIgnoreXError(Display* display, XErrorEvent* event)
{
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    qCDebug(vezBridge) << "X error ignored:" << text << "request" << int(event->request_code)
                       << "resource" << event->resourceid;
    return 0;
}

// Xlib's own handler ends the process. Returning hands over to the
// connection's exit handler: ours turn the facility off (and say so), any
// other connection keeps Xlib's, which exits.
int deferXIOError(Display*)
{
    return 0;
}

} // namespace

void installNonFatalX11ErrorHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XSetErrorHandler(logAndIgnoreXError);
        XSetIOErrorHandler(deferXIOError);
    });
}
