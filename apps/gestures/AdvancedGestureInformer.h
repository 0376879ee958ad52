#pragma once

#include "apps/gestures/AdvancedGestureDetector.h"
#include "apps/gestures/AdvancedGestureProvider.h"

// A detector whose progress the gesture overlay shows, through the
// AdvancedGestureProvider it is registered with.
class AdvancedGestureInformer : public AdvancedGestureDetector {
    Q_OBJECT

public:
    using AdvancedGestureDetector::AdvancedGestureDetector;

    virtual AdvancedGestureType type() const = 0;

Q_SIGNALS:
    void began();
    void cancelled();
    void detected();
    void progressChanged(float progress);
};
