#pragma once

#include "apps/platform/ICompositorProbe.h"

// Test double: answers what it was told.
class FixedCompositorProbe : public ICompositorProbe {
public:
    explicit FixedCompositorProbe(bool composited)
        : composited_(composited)
    {
    }
    bool isComposited(quintptr) override { return composited_; }

private:
    bool composited_;
};
