#pragma once

#include <functional>

// Wakes of another thread that this thread asks for during a batch of work,
// made once the batch is done: a reader that hands several events to a
// consumer in one pass wakes the consumer once, not once per event (with the
// consumer on another core each wake costs both threads tens of
// microseconds). Outside a batch a wake is made at once. Batches nest; the
// outermost one makes the wakes, in the order they were asked for, on every
// path out of it.
//
// A caller asks for a wake once until it has been made (its own flag says
// one is owed), so a batch holds a few wakes, not one per event. A wake must
// not throw.
class WakeBatch {
public:
    WakeBatch();
    ~WakeBatch();

    WakeBatch(const WakeBatch&) = delete;
    WakeBatch& operator=(const WakeBatch&) = delete;

    static void wake(std::function<void()> wake);
};
