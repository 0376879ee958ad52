#pragma once

#include <QString>

#include <cstddef>
#include <memory>
#include <string>

// A run of data-collection records: their compact JSON texts joined by
// commas, held in memory or spooled to a file as they come.
//
// A spooled chunk keeps at most a small tail in memory: the tail goes to the
// file once it passes a few hundred kilobytes. When the file cannot take it
// (the disk is full, the file is gone) the tail stays in memory and the next
// write tries again, so a record is never lost between the two. The file is
// removed with the chunk.
//
// Threads: filled on one thread; once sealed it is only read (copyTo), from
// any thread, and may be destroyed on any thread.
class RecordChunk {
public:
    static std::shared_ptr<RecordChunk> inMemory();
    // A chunk spooled to a new file in `directory` (made when missing); in
    // memory when no file can be made there.
    static std::shared_ptr<RecordChunk> spooled(const QString& directory);

    ~RecordChunk();
    RecordChunk(const RecordChunk&) = delete;
    RecordChunk& operator=(const RecordChunk&) = delete;

    void append(const std::string& recordText);
    std::size_t count() const { return count_; }
    bool isSpooled() const { return fd_ >= 0; }
    // Bytes held in memory now.
    std::size_t memoryBytes() const { return tail_.size(); }

    // Tries to move the memory tail to the file; no further appends follow.
    void seal();

    // The records joined by commas, as one text (memory chunks; a spooled
    // chunk reads its file back).
    std::string text() const;
    // Writes the records, joined by commas, to the descriptor `out`; on
    // failure returns false with the system's error text in `error`.
    bool copyTo(int out, std::string* error) const;

private:
    RecordChunk() = default;
    void writeTail();

    int fd_ = -1;
    std::string path_;
    std::size_t onDisk_ = 0;
    std::string tail_;
    std::size_t count_ = 0;
    bool reportedWriteError_ = false;
};

// Writes all of `data` to `fd`, retrying short writes; false with errno set.
bool writeAll(int fd, const char* data, std::size_t size);
