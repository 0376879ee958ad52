#pragma once

#include "tools/dongle-sim/FaultSettings.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <vector>

namespace vavsim {

// The dongle's side of the serial line: queues packets for the pty master and
// writes them without blocking, applying the line faults (silence, delay,
// byte-by-byte delivery, lost notifications). A host that stops reading only
// costs notifications: once the backlog is large they are dropped, replies never.
class SerialOutput {
public:
    explicit SerialOutput(const FaultSettings& faults);

    void attach(int fd);
    void detach(); // drops whatever is still queued

    // A reply or event that must arrive, or a notification that may be lost.
    void send(std::vector<std::uint8_t> packet, bool notification);

    // Writes what is due; returns false when the descriptor is full (wait for POLLOUT).
    bool flush(std::int64_t nowUs);
    bool hasPending() const { return !queue_.empty(); }
    // When the head of the queue may be written next (INT64_MAX when empty).
    std::int64_t nextDueUs() const;

    // For benchmarks: once a notification has been written in full, a line
    // "<ns> <hex packet>" goes to `file`, ns being CLOCK_MONOTONIC just before
    // the write() that completed it; the file is flushed at the end of each
    // flush() that wrote any. Null turns it off.
    void setWriteStamps(std::FILE* file) { stamps_ = file; }

private:
    struct Chunk {
        std::int64_t notBeforeUs;
        std::vector<std::uint8_t> bytes;
        std::size_t written;
        bool notification;
    };

    const FaultSettings& faults_;
    int fd_ = -1;
    std::deque<Chunk> queue_;
    std::size_t queuedBytes_ = 0;
    std::uint64_t notificationCount_ = 0;
    std::int64_t lastByteUs_ = 0;
    std::FILE* stamps_ = nullptr;
};

} // namespace vavsim
