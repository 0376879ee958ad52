#pragma once

#include "hub/Event.h"

namespace zizidu {

// A training dataset that also receives an armband's data records while it is
// attached to the armband's session. Called on the hub's worker thread with
// the session's mutex held.
class ITrainingSink {
public:
    virtual ~ITrainingSink() = default;
    virtual void addRecord(const Event& record) = 0;
};

} // namespace zizidu
