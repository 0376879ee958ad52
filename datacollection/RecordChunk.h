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
// (the disk is full, the folder cannot be written) the tail stays in memory,
// and the chunk tries again every few hundred kilobytes offered, so nothing
// is lost between the two; but memory is bounded: past the limit its caller
// gives (kMaxMemoryBytes at most) a spooled chunk refuses records until the
// file takes its tail. The file is removed with the chunk.
//
// Threads: filled on one thread; once sealed it is only read (copyTo), from
// any thread, and may be destroyed on any thread.
class RecordChunk {
public:
    // What a spooled chunk holds in memory at most while its file cannot
    // take its records.
    static constexpr std::size_t kMaxMemoryBytes = 16 * 1024 * 1024;
    // Bytes offered between two tries to write the memory tail to the file.
    static constexpr std::size_t kSpoolWriteBytes = 256 * 1024;

    static std::shared_ptr<RecordChunk> inMemory();
    // A chunk spooled to a new file in `directory` (made when missing); when
    // no file can be made there yet, it holds its records in memory (within
    // the bound) and tries again as they come.
    static std::shared_ptr<RecordChunk> spooled(const QString& directory);

    ~RecordChunk();
    RecordChunk(const RecordChunk&) = delete;
    RecordChunk& operator=(const RecordChunk&) = delete;

    // False when a spooled chunk refused the record: its memory would pass
    // `memoryLimit` and its file cannot take the tail. A memory chunk takes
    // every record. kUnbounded takes it anyway (one small record that must
    // not be lost).
    static constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);
    bool append(const std::string& recordText, std::size_t memoryLimit = kMaxMemoryBytes);
    std::size_t count() const { return count_; }
    bool isSpooled() const { return fd_ >= 0; }
    // Bytes held in memory now, and bytes in the file.
    std::size_t memoryBytes() const { return tail_.size(); }
    std::size_t bytesOnDisk() const { return onDisk_; }

    // Tries to move the memory tail to the file; no further appends follow.
    void seal();
    // Tries again to move the memory tail of a sealed chunk to its file, as
    // once space has come back. Not while another thread reads the chunk.
    void retryTail();

    // The records joined by commas, as one text (memory chunks; a spooled
    // chunk reads its file back).
    std::string text() const;
    // Writes the records, joined by commas, to the descriptor `out`; on
    // failure returns false with the system's error text in `error`.
    bool copyTo(int out, std::string* error) const;

private:
    RecordChunk() = default;
    void writeTail();
    bool openFile();

    // Where the file goes; empty for a memory chunk.
    QString directory_;
    std::size_t offeredSinceAttempt_ = 0;
    int fd_ = -1;
    std::string path_;
    std::size_t onDisk_ = 0;
    std::string tail_;
    std::size_t count_ = 0;
    bool reportedWriteError_ = false;
};

// Writes all of `data` to `fd`, retrying short writes; false with errno set.
bool writeAll(int fd, const char* data, std::size_t size);
