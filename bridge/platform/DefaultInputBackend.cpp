/*
 * Looks at the override on every call, so a newly set backend serves the next caller, while
 * references handed out earlier stay with the old one.
 */
#include "bridge/platform/DefaultInputBackend.h"

#include "bridge/platform/XTestBackend.h"

#include <memory>

namespace {

IInputBackend* g_override = nullptr;

} // namespace

IInputBackend& defaultInputBackend()
{
    if (g_override)
        return *g_override;
    static XTestBackend xtest;
    return xtest;
}

void setDefaultInputBackend(IInputBackend* backend)
{
    g_override = backend;
}
