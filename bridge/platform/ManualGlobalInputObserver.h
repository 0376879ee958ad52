#pragma once

#include "bridge/platform/GlobalInputObserver.h"

// A test double for GlobalInputObserver: the test presses keys and buttons,
// which are reported only while observing.
class ManualGlobalInputObserver : public GlobalInputObserver {
    Q_OBJECT

public:
    using GlobalInputObserver::GlobalInputObserver;

    bool start() override;
    void stop() override;
    bool isObserving() const override { return observing_; }

    void pressKey(int qtKey);
    void pressButton(int qtButton);

private:
    bool observing_ = false;
};
