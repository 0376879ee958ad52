#pragma once

#include <string>

// The foreground application and window title through one shared X11
// connection, opened on first use. Main thread only. Always true.
bool probeForegroundWindow(std::string& appName, std::string& windowTitle);

// The executable name of the process that owns an X window; "" when unknown.
std::string processNameOfWindow(unsigned long window);
