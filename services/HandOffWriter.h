#pragma once

#include <QByteArray>

#include <functional>

class IHandOffChannel;

// The second start's half of the hand-off: puts one path into the block once
// the running instance has taken the previous one, retrying every second and
// giving up after ten.
class HandOffWriter {
public:
    enum class Result {
        Written,
        // The path needs 260 bytes or more: it would not fit with its NUL,
        // and a cut path names another file.
        TooLong,
        // The block stayed busy or out of reach until the deadline.
        GaveUp,
    };

    struct Timing {
        int retryMs = 1000;
        int giveUpMs = 10000;
        // Blocks the thread; tests step a clock of their own instead.
        std::function<void(int ms)> sleep;
        // Milliseconds since an arbitrary start, monotonic.
        std::function<qint64()> now;
    };

    explicit HandOffWriter(IHandOffChannel& channel);
    HandOffWriter(IHandOffChannel& channel, Timing timing);

    Result write(const QByteArray& path);

    // `argument` as raw bytes (no text decoding: a Linux path is bytes),
    // made absolute against `workingDirectory`.
    static QByteArray absolutePath(const QByteArray& argument, const QByteArray& workingDirectory);
    // The same against this process's current folder; empty, with errno
    // set, when that folder cannot be told.
    static QByteArray absolutePath(const QByteArray& argument);

private:
    // One round: writes when the block is free.
    bool tryWrite(const QByteArray& path);

    IHandOffChannel& channel_;
    Timing timing_;
};
