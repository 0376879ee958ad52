/*
 * Both functions go through the same function-local X11WindowSystem, so whichever is called first
 * creates it and the other reuses it.
 */
#include "bridge/platform/ForegroundWindow.h"

#include "bridge/platform/X11WindowSystem.h"

namespace {

X11WindowSystem& sharedWindowSystem()
{
    static X11WindowSystem windows;
    return windows;
}

} // namespace

bool probeForegroundWindow(std::string& appName, std::string& windowTitle)
{
    return sharedWindowSystem().probe(appName, windowTitle);
}

std::string processNameOfWindow(unsigned long window)
{
    return sharedWindowSystem().processName(window);
}
