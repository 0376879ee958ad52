/*
 * Holds a chunk's text in two consecutive parts: the first onDisk_ bytes in the file, the rest in
 * tail_. Appending grows the tail, and writeTail moves bytes from its front to the end of the
 * file, so the file followed by the tail is the whole text at any time. Both readers, text and
 * copyTo, go through the parts in that order. An empty directory_ marks a memory chunk, which
 * skips the file steps.
 */
#include "datacollection/RecordChunk.h"

#include "datacollection/DataCollectionLog.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

// On failure part of the data may already have been written. With 10 bytes and a first write of 4,
// the next call offers the 6 bytes from data + 4.
bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

std::shared_ptr<RecordChunk> RecordChunk::inMemory()
{
    return std::shared_ptr<RecordChunk>(new RecordChunk());
}

std::shared_ptr<RecordChunk> RecordChunk::spooled(const QString& directory)
{
    std::shared_ptr<RecordChunk> chunk(new RecordChunk());
    // An empty name would turn this into a memory chunk, hence the current directory.
    chunk->directory_ = directory.isEmpty() ? QStringLiteral(".") : directory;
    chunk->openFile();
    return chunk;
}

// Called again by writeTail as long as there is no descriptor. reportedWriteError_ limits the
// chunk to one message, shared with writeTail.
bool RecordChunk::openFile()
{
    if (!QDir().mkpath(directory_)) {
        if (!reportedWriteError_)
            qCDebug(vezDataCollection).noquote() << "Could not create the spool folder" << directory_
                                                 << "; records are kept in memory for now";
        reportedWriteError_ = true;
        return false;
    }
    // mkostemp replaces the X's in place, so the buffer must be writable and holds the real name
    // afterwards.
    QByteArray pattern = QFile::encodeName(QDir(directory_).filePath(QStringLiteral("records-XXXXXX")));
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        if (!reportedWriteError_)
            qCDebug(vezDataCollection).noquote() << "Could not create a spool file in" << directory_ << ":"
                                                 << std::strerror(errno) << "; records are kept in memory for now";
        reportedWriteError_ = true;
        return false;
    }
    // The file has no name from the start: nothing is left behind when the
    // program ends early, and its space is freed with the descriptor.
    ::unlink(pattern.constData());
    fd_ = fd;
    path_ = pattern.toStdString();
    return true;
}

RecordChunk::~RecordChunk()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool RecordChunk::append(const std::string& recordText, std::size_t memoryLimit)
{
    // The comma depends on count_, not on the tail, which can be empty while the file already
    // holds records.
    const std::size_t size = recordText.size() + (count_ > 0 ? 1 : 0);
    if (!directory_.isEmpty()) {
        // Written every so many bytes (large enough that the file sees few
        // writes, small enough that memory stays flat); when that fails,
        // tried again after as many more, whether they were kept or refused.
        offeredSinceAttempt_ += size;
        // Only earlier records are written here; the new one joins the tail below. A first record
        // of 300 KB finds the tail empty, so the counter stays over the threshold and the next
        // append writes.
        if (offeredSinceAttempt_ >= kSpoolWriteBytes && !tail_.empty()) {
            offeredSinceAttempt_ = 0;
            writeTail();
        }
        // Testing size first keeps memoryLimit - size from wrapping below zero. A refused record
        // leaves tail_ and count_ unchanged.
        if (memoryLimit != kUnbounded && (size > memoryLimit || tail_.size() > memoryLimit - size))
            return false;
    }
    if (count_ > 0)
        tail_ += ',';
    tail_ += recordText;
    ++count_;
    return true;
}

// If the write fails, the tail stays and copyTo still delivers it.
void RecordChunk::seal()
{
    if (!directory_.isEmpty() && !tail_.empty())
        writeTail();
}

void RecordChunk::retryTail()
{
    if (!directory_.isEmpty() && !tail_.empty())
        writeTail();
}

void RecordChunk::writeTail()
{
    if (fd_ < 0 && !openFile())
        return;
    std::size_t done = 0;
    while (done < tail_.size()) {
        const ssize_t written = ::pwrite(fd_, tail_.data() + done, tail_.size() - done,
                                         static_cast<off_t>(onDisk_ + done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (!reportedWriteError_) {
                qCDebug(vezDataCollection).noquote() << "Could not spool records to" << path_.c_str() << ":"
                                                     << std::strerror(errno) << "; keeping them in memory";
                reportedWriteError_ = true;
            }
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    // A partial write counts too: with 1000 bytes on disk and 200 of a 500-byte tail written, 1200
    // are on disk and 300 stay, so the next try continues exactly there, even inside a record.
    onDisk_ += done;
    tail_.erase(0, done);
}

std::string RecordChunk::text() const
{
    std::string out;
    if (fd_ >= 0 && onDisk_ > 0) {
        out.resize(onDisk_);
        std::size_t done = 0;
        while (done < onDisk_) {
            const ssize_t got = ::pread(fd_, &out[done], onDisk_ - done, static_cast<off_t>(done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<std::size_t>(got);
        }
        out.resize(done);
    }
    out += tail_;
    return out;
}

bool RecordChunk::copyTo(int out, std::string* error) const
{
    if (fd_ >= 0 && onDisk_ > 0) {
        std::vector<char> buffer(1024 * 1024);
        std::size_t done = 0;
        while (done < onDisk_) {
            // Reading by position leaves the descriptor's offset alone, so simultaneous copies do
            // not disturb each other.
            const ssize_t got = ::pread(fd_, buffer.data(), std::min(buffer.size(), onDisk_ - done),
                                        static_cast<off_t>(done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                *error = got == 0 ? std::string("the spooled records are shorter than written") : std::strerror(errno);
                return false;
            }
            if (!writeAll(out, buffer.data(), static_cast<std::size_t>(got))) {
                *error = std::strerror(errno);
                return false;
            }
            done += static_cast<std::size_t>(got);
        }
    }
    if (!writeAll(out, tail_.data(), tail_.size())) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}
