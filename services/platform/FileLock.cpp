#include "services/platform/FileLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

FileLock::FileLock(QString path) : path_(std::move(path)) {}

FileLock::~FileLock()
{
    unlock();
    if (fd_ >= 0)
        ::close(fd_);
}

FileLock::Result FileLock::tryLock()
{
    if (locked_)
        return Result::Acquired;
    if (fd_ < 0) {
        // No symbolic links: in the shared temporary folder another user
        // could point one anywhere.
        fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            error_ = path_ + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
            return Result::Failed;
        }
        // A file someone else made could be held by them for ever, and
        // would keep this user's program from ever taking the lock.
        struct stat info = {};
        if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid()) {
            error_ = path_ + (S_ISREG(info.st_mode)
                                  ? QStringLiteral(": belongs to another user (uid %1), so it is not used").arg(info.st_uid)
                                  : QStringLiteral(": not a regular file, so it is not used"));
            ::close(fd_);
            fd_ = -1;
            return Result::Failed;
        }
    }
    int rc;
    do {
        rc = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        locked_ = true;
        return Result::Acquired;
    }
    if (errno == EWOULDBLOCK)
        return Result::HeldElsewhere;
    error_ = path_ + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return Result::Failed;
}

void FileLock::unlock()
{
    if (!locked_)
        return;
    ::flock(fd_, LOCK_UN);
    locked_ = false;
}
