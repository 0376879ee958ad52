#pragma once

#include "bridge/platform/IForegroundProbe.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct _XDisplay;

// A top-level application window as a window list shows it.
struct TopLevelWindow {
    unsigned long id = 0;
    std::uint32_t processId = 0;
    std::string appName;
    std::string title;
};

// Reads windows through the EWMH properties that window managers keep on the
// root and on client windows, over a private X connection. Any failure,
// including a window that vanishes mid-query, degrades to empty results.
//
// As a foreground probe it can watch for changes (watchChanges()): the
// root's _NET_ACTIVE_WINDOW, and the active window's name, pid and
// destruction, through PropertyNotify and DestroyNotify on its connection.
// A window it saw destroyed is not asked about again, even while a stale
// _NET_ACTIVE_WINDOW still names it. Where the window manager keeps no
// _NET_ACTIVE_WINDOW (nor lists it in _NET_SUPPORTED) the watch does not
// cover every change, and the owner polls until one does.
class X11WindowSystem : public IForegroundProbe {
public:
    // Longest title handed out, in UTF-16 units.
    static constexpr int kMaxTitleUnits = 1023;

    // The process id of the client that made `window`, over the given
    // connection; 0 when the server cannot tell.
    using ClientProcessQuery = std::function<long(_XDisplay* display, unsigned long window)>;

    // Opens `displayName`, or $DISPLAY when empty; without a display every
    // query gives empty results. `clientProcess` replaces the X-Resource
    // query (clientProcessOf) where a window's process is not named on it.
    explicit X11WindowSystem(const std::string& displayName = std::string(),
                             ClientProcessQuery clientProcess = ClientProcessQuery());
    ~X11WindowSystem() override;

    X11WindowSystem(const X11WindowSystem&) = delete;
    X11WindowSystem& operator=(const X11WindowSystem&) = delete;

    // False without a display, or once the X server went away.
    bool isOpen() const { return display_ != nullptr && !lost_; }

    // ("", "") when no window is active.
    bool probe(std::string& appName, std::string& windowTitle) override;
    // The connection's descriptor; -1 without a display.
    int watchChanges() override;
    bool takeChanges() override;
    bool changesCovered() const override { return watching_ && covered_; }

    // _NET_ACTIVE_WINDOW of the root; 0 for none.
    unsigned long activeWindow();
    // _NET_WM_NAME, else WM_NAME, cut to kMaxTitleUnits; "" when unknown.
    std::string windowTitle(unsigned long window);
    // The name of the application that owns `window`: the executable of the
    // process that _NET_WM_PID names; failing that (many plain X clients set
    // no _NET_WM_PID), the executable of the process the X server knows as
    // the window's client; failing that too (a client of another machine, a
    // server without the X-Resource extension), the instance part of
    // WM_CLASS. "" when none of these is known.
    std::string processName(unsigned long window);

    // The process id of the client that made `window`, as the X-Resource
    // extension tells it; 0 when the extension is missing or the server
    // cannot tell (a client that connected over the network).
    static long clientProcessOf(_XDisplay* display, unsigned long window);

    // The windows of _NET_CLIENT_LIST that belong in an application list
    // (isAppListWindow), in the list's order.
    std::vector<TopLevelWindow> topLevelWindows();

private:
    static void onConnectionLost(_XDisplay* display, void* self);
    // Moves the watch to `window`, the active one now; false when it turns
    // out to be gone.
    bool watchWindow(unsigned long window);
    // Whether the window manager keeps _NET_ACTIVE_WINDOW.
    bool activeWindowKept();

    _XDisplay* display_ = nullptr;
    bool lost_ = false;
    ClientProcessQuery clientProcess_;

    // The watch (watchChanges()): the window whose properties are watched,
    // the last active window seen destroyed, and whether the root tells of
    // every change of the active window.
    bool watching_ = false;
    bool covered_ = false;
    unsigned long watched_ = 0;
    unsigned long gone_ = 0;
    unsigned long activeAtom_ = 0;
    unsigned long supportedAtom_ = 0;
    unsigned long nameAtom_ = 0;
    unsigned long pidAtom_ = 0;
};
