/*
 * Judges only the properties already gathered, without asking the X server; one failed condition
 * keeps the window off the list.
 */
#include "bridge/platform/AppWindowRule.h"

bool isAppListWindow(const AppWindowProperties& window)
{
    using Type = AppWindowProperties::Type;
    return !window.skipTaskbar && window.type != Type::Other && !window.transientFor && !window.title.empty()
           && window.processId != 0 && !window.executableName.empty();
}
