#pragma once

#include "bridge/control/VavEventRequester.h"

namespace bridgetest {

// Competes for the armband's events at a fixed priority and does nothing
// with them: stands for another requester (the menu, the keyboard, the
// manager) in tests of who gets the events.
class FixedPriorityRequester : public VavEventRequester {
public:
    explicit FixedPriorityRequester(int priority)
        : priority_(priority)
    {
    }
    int priority() const override { return priority_; }

private:
    int priority_;
};

} // namespace bridgetest
