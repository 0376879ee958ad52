#include "services/platform/SharedMemoryHandOffChannel.h"

#include "services/platform/RuntimePaths.h"

#include <QFile>
#include <QThread>

#include <cstring>
#include <utility>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

SharedMemoryHandOffChannel::SharedMemoryHandOffChannel(QString keyPath)
    : keyPath_(keyPath.isEmpty() ? perUserRuntimePath(QStringLiteral("VavScriptsToLoad"), QString(), &error_)
                                 : std::move(keyPath))
    , lock_(keyPath_ + QStringLiteral(".lock"))
{
    renew();
}

void SharedMemoryHandOffChannel::renew()
{
    memory_ = std::make_unique<QSharedMemory>();
    memory_->setNativeKey(keyPath_);
}

SharedMemoryHandOffChannel::~SharedMemoryHandOffChannel()
{
    unlock();
    // The last process to detach removes the segment and its key file.
    if (memory_->isAttached())
        memory_->detach();
}

bool SharedMemoryHandOffChannel::createOrReclaim()
{
    // No folder fit for the key: error_ says why.
    if (keyPath_.isEmpty())
        return false;
    if (!memory_->create(kBlockSize)) {
        if (memory_->error() != QSharedMemory::AlreadyExists) {
            error_ = memory_->errorString();
            return false;
        }
        // Only the holder of the single-instance lock gets here, so whatever
        // made this segment is gone (or is a second start still attached to
        // it): take it over.
        renew();
        if (!attach())
            return false;
    } else if (!checkBlock()) {
        return false;
    }
    // A stale second start may hold the lock for a moment; clear the block
    // under it when it comes, and regardless after a second.
    bool locked = false;
    for (int i = 0; i < 10 && !(locked = lock()); ++i)
        QThread::msleep(100);
    std::memset(memory_->data(), 0, kBlockSize);
    if (locked)
        unlock();
    return true;
}

bool SharedMemoryHandOffChannel::attach()
{
    if (memory_->isAttached())
        return true;
    if (keyPath_.isEmpty())
        return false;
    if (!memory_->attach(QSharedMemory::ReadWrite)) {
        error_ = memory_->errorString();
        renew();
        return false;
    }
    return checkBlock();
}

bool SharedMemoryHandOffChannel::checkBlock()
{
    // Another user can make a segment under the same System V key (it is a
    // hash of the key file's inode) and give everyone access to it: paths
    // written there would reach them, and theirs would reach our install
    // question. Qt finds the segment by ftok(key file, 'Q'); the owner and
    // maker of the one attached cannot change while we are attached, except
    // by its owner, who is then us.
    const key_t key = ::ftok(QFile::encodeName(keyPath_).constData(), 'Q');
    const int id = key == -1 ? -1 : ::shmget(key, 0, 0);
    struct shmid_ds info = {};
    if (id == -1 || ::shmctl(id, IPC_STAT, &info) != 0) {
        error_ = QStringLiteral("the shared memory block %1 cannot be checked: %2")
                     .arg(keyPath_, QString::fromLocal8Bit(std::strerror(errno)));
    } else if (info.shm_perm.uid != getuid() || info.shm_perm.cuid != getuid()) {
        error_ = QStringLiteral("the shared memory block %1 belongs to another user (uid %2, made by uid %3)")
                     .arg(keyPath_)
                     .arg(info.shm_perm.uid)
                     .arg(info.shm_perm.cuid);
    } else if (memory_->size() < kBlockSize) {
        // A segment of another size under our key is not ours to read past.
        error_ = QStringLiteral("the shared memory block %1 holds %2 bytes, not %3")
                     .arg(keyPath_)
                     .arg(memory_->size())
                     .arg(kBlockSize);
    } else {
        return true;
    }
    memory_->detach();
    renew();
    return false;
}

bool SharedMemoryHandOffChannel::lock()
{
    if (!attach())
        return false;
    const FileLock::Result result = lock_.tryLock();
    if (result == FileLock::Result::Failed)
        error_ = lock_.errorString();
    return result == FileLock::Result::Acquired;
}

void SharedMemoryHandOffChannel::unlock()
{
    lock_.unlock();
}

QByteArray SharedMemoryHandOffChannel::read() const
{
    if (!memory_->isAttached())
        return QByteArray(kBlockSize, '\0');
    return QByteArray(static_cast<const char*>(memory_->constData()), kBlockSize);
}

void SharedMemoryHandOffChannel::write(const QByteArray& block)
{
    if (!memory_->isAttached())
        return;
    char* data = static_cast<char*>(memory_->data());
    std::memset(data, 0, kBlockSize);
    std::memcpy(data, block.constData(), static_cast<size_t>(qMin<int>(block.size(), kBlockSize)));
}
