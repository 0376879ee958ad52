/*
 * Emits the signals straight from the press calls while started; presses before start() or after
 * stop() are dropped, not queued.
 */
#include "bridge/platform/ManualGlobalInputObserver.h"

bool ManualGlobalInputObserver::start()
{
    observing_ = true;
    return true;
}

void ManualGlobalInputObserver::stop()
{
    observing_ = false;
}

void ManualGlobalInputObserver::pressKey(int qtKey)
{
    if (observing_)
        Q_EMIT keyPressed(qtKey);
}

void ManualGlobalInputObserver::pressButton(int qtButton)
{
    if (observing_)
        Q_EMIT mouseButtonPressed(qtButton);
}
