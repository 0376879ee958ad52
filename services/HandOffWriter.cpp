/*
 * Places one path into the shared block, polling until the block is free or the deadline passes.
 * write() rejects paths that do not fit and then repeats tryWrite(), which does its check and its
 * write under one lock. The path must not be empty, because a block starting with NUL reads as
 * free.
 */
#include "services/HandOffWriter.h"

#include "services/IHandOffChannel.h"

#include <QElapsedTimer>
#include <QThread>

#include <cerrno>
#include <memory>
#include <utility>

#include <unistd.h>

namespace {

HandOffWriter::Timing realTiming()
{
    HandOffWriter::Timing timing;
    timing.sleep = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
    // Shared, because copies of the std::function must read the same running clock.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    timing.now = [clock] { return clock->elapsed(); };
    return timing;
}

QByteArray currentFolder()
{
    QByteArray buffer(4096, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), static_cast<size_t>(buffer.size())))
            return QByteArray(buffer.constData());
        if (errno != ERANGE)
            return QByteArray();
        // ERANGE means the path did not fit, so the buffer doubles, from 4096 to 8192 and so on.
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace

HandOffWriter::HandOffWriter(IHandOffChannel& channel) : HandOffWriter(channel, realTiming()) {}

HandOffWriter::HandOffWriter(IHandOffChannel& channel, Timing timing) : channel_(channel), timing_(std::move(timing)) {}

QByteArray HandOffWriter::absolutePath(const QByteArray& argument, const QByteArray& workingDirectory)
{
    if (argument.startsWith('/'))
        return argument;
    QByteArray path = workingDirectory;
    if (!path.endsWith('/'))
        path += '/';
    return path + argument;
}

QByteArray HandOffWriter::absolutePath(const QByteArray& argument)
{
    if (argument.startsWith('/'))
        return argument;
    const QByteArray folder = currentFolder();
    return folder.isEmpty() ? QByteArray() : absolutePath(argument, folder);
}

HandOffWriter::Result HandOffWriter::write(const QByteArray& path)
{
    if (path.size() >= IHandOffChannel::kBlockSize)
        return Result::TooLong;
    const qint64 deadline = timing_.now() + timing_.giveUpMs;
    for (;;) {
        if (tryWrite(path))
            return Result::Written;
        const qint64 left = deadline - timing_.now();
        if (left <= 0)
            return Result::GaveUp;
        // The sleep is cut to the time left, so one last try falls at the deadline: after a try at
        // 9500 ms, it waits 500 ms, not 1000.
        timing_.sleep(static_cast<int>(qMin<qint64>(left, timing_.retryMs)));
    }
}

bool HandOffWriter::tryWrite(const QByteArray& path)
{
    if (!channel_.lock())
        return false;
    const bool free = channel_.read().at(0) == '\0';
    if (free) {
        // Padding with NULs to the full block size terminates the path and wipes the rest of the
        // block.
        channel_.write(path + QByteArray(IHandOffChannel::kBlockSize - path.size(), '\0'));
    }
    channel_.unlock();
    return free;
}
