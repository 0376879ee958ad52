#pragma once

#include <QString>

// An exclusive flock(2) on a file, taken without waiting. The kernel drops it
// when the process ends, however it ends, so a crash leaves nothing stale.
// Two FileLocks on one path exclude each other within one process too.
class FileLock {
public:
    enum class Result { Acquired, HeldElsewhere, Failed };

    explicit FileLock(QString path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Creates the file (mode 0600) when missing. Failed: the file cannot be
    // opened or locked, or it is not a regular file of this user's;
    // errorString() says why.
    Result tryLock();
    void unlock();
    bool isLocked() const { return locked_; }

    QString path() const { return path_; }
    QString errorString() const { return error_; }

private:
    QString path_;
    QString error_;
    int fd_ = -1;
    bool locked_ = false;
};
