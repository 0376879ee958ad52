#pragma once

#include <QByteArray>

// The block through which a second start of the program hands a connector
// file to the running one: 260 bytes holding one path as 8-bit text, NUL
// terminated. Byte 0 doubles as the flag: 0 means free, anything else means
// a path is waiting to be taken. Every read and write happens under lock().
class IHandOffChannel {
public:
    static constexpr int kBlockSize = 260;

    virtual ~IHandOffChannel() = default;

    // Takes the lock without waiting. False when the block cannot be reached
    // (no running instance made it yet) or another process holds the lock;
    // callers try again on their next round.
    virtual bool lock() = 0;
    virtual void unlock() = 0;
    // The whole block (kBlockSize bytes); only while locked.
    virtual QByteArray read() const = 0;
    // Replaces the whole block with `block` (kBlockSize bytes); only while locked.
    virtual void write(const QByteArray& block) = 0;
};
