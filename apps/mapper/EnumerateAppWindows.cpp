/*
 * Converts the window system's top-level windows into plain records, keeping their order and
 * moving the strings. The overload without arguments opens a window system just for the call.
 */
#include "apps/mapper/EnumerateAppWindows.h"

#include "bridge/platform/X11WindowSystem.h"

std::vector<AppWindowRecord> enumerateAppWindows(X11WindowSystem& windows)
{
    std::vector<AppWindowRecord> records;
    for (TopLevelWindow& window : windows.topLevelWindows())
        records.push_back({window.processId, std::move(window.appName), std::move(window.title)});
    return records;
}

std::vector<AppWindowRecord> enumerateAppWindows()
{
    X11WindowSystem windows;
    return enumerateAppWindows(windows);
}
