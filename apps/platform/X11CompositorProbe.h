#pragma once

#include "apps/platform/ICompositorProbe.h"

// Asks the X server who owns _NET_WM_CM_S<n>, n being the window's X screen.
class X11CompositorProbe : public ICompositorProbe {
public:
    bool isComposited(quintptr window) override;
};
