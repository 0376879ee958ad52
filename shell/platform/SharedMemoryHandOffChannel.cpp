#include "shell/platform/SharedMemoryHandOffChannel.h"

#include "shell/platform/RuntimePaths.h"

#include <QThread>

#include <cstring>
#include <utility>

SharedMemoryHandOffChannel::SharedMemoryHandOffChannel(QString keyPath)
    : keyPath_(keyPath.isEmpty() ? defaultKeyPath() : std::move(keyPath)), lock_(keyPath_ + QStringLiteral(".lock"))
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

QString SharedMemoryHandOffChannel::defaultKeyPath()
{
    return perUserRuntimePath(QStringLiteral("VavScriptsToLoad"));
}

bool SharedMemoryHandOffChannel::createOrReclaim()
{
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
    } else if (!checkSize()) {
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
    if (!memory_->attach(QSharedMemory::ReadWrite)) {
        error_ = memory_->errorString();
        renew();
        return false;
    }
    return checkSize();
}

bool SharedMemoryHandOffChannel::checkSize()
{
    // A segment of another size under our key is not ours to read past.
    if (memory_->size() >= kBlockSize)
        return true;
    error_ = QStringLiteral("the shared memory block %1 holds %2 bytes, not %3")
                 .arg(keyPath_)
                 .arg(memory_->size())
                 .arg(kBlockSize);
    memory_->detach();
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
