#pragma once

#include "bridge/platform/IForegroundProbe.h"

#include <cstdint>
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
class X11WindowSystem : public IForegroundProbe {
public:
    // Longest title handed out, in UTF-16 units.
    static constexpr int kMaxTitleUnits = 1023;

    // Opens `displayName`, or $DISPLAY when empty; without a display every
    // query gives empty results.
    explicit X11WindowSystem(const std::string& displayName = std::string());
    ~X11WindowSystem() override;

    X11WindowSystem(const X11WindowSystem&) = delete;
    X11WindowSystem& operator=(const X11WindowSystem&) = delete;

    // False without a display, or once the X server went away.
    bool isOpen() const { return display_ != nullptr && !lost_; }

    // ("", "") when no window is active.
    bool probe(std::string& appName, std::string& windowTitle) override;

    // _NET_ACTIVE_WINDOW of the root; 0 for none.
    unsigned long activeWindow();
    // _NET_WM_NAME, else WM_NAME, cut to kMaxTitleUnits; "" when unknown.
    std::string windowTitle(unsigned long window);
    // The executable name of the process named by _NET_WM_PID; "" when
    // unknown.
    std::string processName(unsigned long window);

    // The windows of _NET_CLIENT_LIST that belong in an application list
    // (isAppListWindow), in the list's order.
    std::vector<TopLevelWindow> topLevelWindows();

private:
    static void onConnectionLost(_XDisplay* display, void* self);

    _XDisplay* display_ = nullptr;
    bool lost_ = false;
};
