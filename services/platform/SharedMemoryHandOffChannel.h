#pragma once

#include "services/IHandOffChannel.h"
#include "services/platform/FileLock.h"

#include <QSharedMemory>
#include <QString>

#include <memory>

// The hand-off block as a System V shared memory segment ("VavScriptsToLoad")
// under a per-user native key, $XDG_RUNTIME_DIR/VavScriptsToLoad: Qt's own
// keys derive from a file in the temporary folder that every user shares, so
// a second user's block would collide with the first user's.
//
// QSharedMemory cannot lock a segment it knows by native key, so the lock is
// an flock on the key path + ".lock", which the kernel also drops for a
// process that dies holding it.
class SharedMemoryHandOffChannel : public IHandOffChannel {
public:
    // `keyPath` empty: the per-user default. When there is no folder fit
    // for it, every call fails and errorString() says why.
    explicit SharedMemoryHandOffChannel(QString keyPath = QString());
    ~SharedMemoryHandOffChannel() override;

    // The running instance: makes the block, or takes over one that outlived
    // an earlier run (a segment survives a crash) and clears it. False, with
    // errorString(), when neither works.
    bool createOrReclaim();
    // Every other user of the block: attaches to the running instance's
    // block. lock() also attaches when it is not attached yet.
    bool attach();
    bool isAttached() const { return memory_->isAttached(); }

    bool lock() override;
    void unlock() override;
    QByteArray read() const override;
    void write(const QByteArray& block) override;

    QString keyPath() const { return keyPath_; }
    QString errorString() const { return error_; }


private:
    // The attached segment is this user's and big enough; else detaches.
    bool checkBlock();
    // A QSharedMemory keeps the error of a failed create or attach and
    // fails every later call with it: each new try gets a new object.
    void renew();

    // First: making the default key path may already report an error.
    QString error_;
    QString keyPath_;
    std::unique_ptr<QSharedMemory> memory_;
    FileLock lock_;
};
