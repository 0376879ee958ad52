#pragma once

#include "services/IHandOffChannel.h"

// The hand-off block in this process's memory, for the writer's and the
// poller's tests. `reachable` false stands for "no running instance made the
// block yet"; `busy` for a lock that another process holds.
class InMemoryHandOffChannel : public IHandOffChannel {
public:
    bool lock() override
    {
        if (!reachable || busy || locked)
            return false;
        locked = true;
        return true;
    }
    void unlock() override { locked = false; }
    QByteArray read() const override
    {
        if (!locked)
            ++unlockedAccesses;
        return block;
    }
    void write(const QByteArray& bytes) override
    {
        if (!locked)
            ++unlockedAccesses;
        block = bytes;
    }

    QByteArray block = QByteArray(kBlockSize, '\0');
    bool reachable = true;
    bool busy = false;
    bool locked = false;
    // Reads and writes made without the lock: always a fault of the caller.
    mutable int unlockedAccesses = 0;
};
