#pragma once

#include <cstdint>
#include <string>

// What decides whether a top-level window stands for an application in a
// list of running applications, as gathered from the window's EWMH
// properties and its process.
struct AppWindowProperties {
    // The first type in _NET_WM_WINDOW_TYPE; Untyped when it has none.
    enum class Type { Untyped, Normal, Dialog, Other };

    bool skipTaskbar = false; // _NET_WM_STATE_SKIP_TASKBAR
    Type type = Type::Untyped;
    bool transientFor = false; // WM_TRANSIENT_FOR names an owner
    std::string title;
    std::uint32_t processId = 0;  // _NET_WM_PID; 0 when absent
    std::string executableName;   // "" when the process cannot be read
};

// Listed: a window the task bar would show (not skipped, normal, dialog or
// untyped, not owned by another window) with a title, whose process is
// known. Minimised windows count, as they do in a task switcher; utility,
// toolbar, dock and other helper windows do not.
bool isAppListWindow(const AppWindowProperties& window);
