#pragma once

#include "apps/AppWindowRecord.h"

#include <vector>

class X11WindowSystem;

// The application windows of the desktop, in the window manager's list
// order: those a task bar would show, with a title and a readable process.
// Executable names are the ones the foreground tracker reports, so a
// pattern made from one matches the other.
std::vector<AppWindowRecord> enumerateAppWindows(X11WindowSystem& windows);
// The same over a connection of its own to $DISPLAY.
std::vector<AppWindowRecord> enumerateAppWindows();
