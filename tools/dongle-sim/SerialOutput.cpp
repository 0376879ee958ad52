/*
 * Queues packets for the host and writes them to the attached descriptor when they fall due,
 * applying the silence, loss, delay and bytewise faults on the way. send() only queues; bytes
 * leave when flush() is called, and nextDueUs() gives the time at which the next call is
 * worthwhile. Silence and loss are decided in send(), so packets already queued still go out.
 */
#include "tools/dongle-sim/SerialOutput.h"

#include "tools/dongle-sim/Reporter.h"
#include "tools/dongle-sim/TimerQueue.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <limits>
#include <unistd.h>

namespace vavsim {

namespace {
constexpr std::size_t kNotificationBacklogLimit = 64 * 1024;
}

SerialOutput::SerialOutput(const FaultSettings& faults)
    : faults_(faults)
{
}

void SerialOutput::attach(int fd)
{
    detach();
    fd_ = fd;
}

void SerialOutput::detach()
{
    fd_ = -1;
    queue_.clear();
    queuedBytes_ = 0;
}

void SerialOutput::send(std::vector<std::uint8_t> packet, bool notification)
{
    const std::int64_t now = TimerQueue::nowUs();
    if (fd_ < 0 || faults_.silenced(now))
        return;
    if (notification) {
        // Counted before the loss test: with loseEvery at 3, the 3rd, 6th and 9th are dropped.
        ++notificationCount_;
        if (faults_.loseEvery > 0 && notificationCount_ % std::uint64_t(faults_.loseEvery) == 0)
            return;
        // Only notifications are shed when the host does not read; other packets are queued
        // however long the backlog.
        if (queuedBytes_ > kNotificationBacklogLimit)
            return;
    }
    // A delay never reorders: a packet leaves no earlier than the one before it.
    std::int64_t due = now + faults_.replyDelayUs;
    if (!queue_.empty())
        due = std::max(due, queue_.back().notBeforeUs);
    queuedBytes_ += packet.size();
    queue_.push_back(Chunk {due, std::move(packet), 0, notification});
}

bool SerialOutput::flush(std::int64_t nowUs)
{
    bool stamped = false;
    const auto flushStamps = [&] {
        if (stamped)
            std::fflush(stamps_);
    };
    while (fd_ >= 0 && !queue_.empty() && queue_.front().notBeforeUs <= nowUs) {
        Chunk& head = queue_.front();
        std::size_t count = head.bytes.size() - head.written;
        if (faults_.bytewiseGapUs > 0) {
            // Bytewise mode writes at most one byte per call, so no stamp can be waiting to be
            // flushed here.
            if (nowUs < lastByteUs_ + faults_.bytewiseGapUs)
                return true;
            count = 1;
        }
        timespec writeStart {};
        // Taken before the write, so the stamp is not later than the moment the host can see the
        // bytes.
        if (stamps_)
            clock_gettime(CLOCK_MONOTONIC, &writeStart);
        const ssize_t written = ::write(fd_, head.bytes.data() + head.written, count);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            // EAGAIN: the pty is full. Any other error: the line is gone; the
            // queue is dropped when the pty is closed.
            flushStamps();
            return false;
        }
        lastByteUs_ = nowUs;
        head.written += std::size_t(written);
        queuedBytes_ -= std::size_t(written);
        // After a short write the packet stays at the head and continues from its written offset;
        // it is stamped only once complete, with the time of its last write.
        if (head.written == head.bytes.size()) {
            if (stamps_ && head.notification) {
                std::fprintf(stamps_, "%lld %s\n",
                             static_cast<long long>(writeStart.tv_sec) * 1000000000LL + writeStart.tv_nsec,
                             Reporter::hex(head.bytes).c_str());
                stamped = true;
            }
            queue_.pop_front();
        }
        if (faults_.bytewiseGapUs > 0)
            break;
    }
    flushStamps();
    return true;
}

std::int64_t SerialOutput::nextDueUs() const
{
    // The maximum means that no packet is waiting for a time to come.
    if (queue_.empty() || fd_ < 0)
        return std::numeric_limits<std::int64_t>::max();
    std::int64_t due = queue_.front().notBeforeUs;
    if (faults_.bytewiseGapUs > 0)
        due = std::max(due, lastByteUs_ + faults_.bytewiseGapUs);
    return due;
}

} // namespace vavsim
