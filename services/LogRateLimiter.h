#pragma once

#include <QtGlobal>

#include <QString>

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <QHash>
#include <vector>

class QMessageLogContext;

// Keeps one repeated line from flooding the log: an identical line is
// written at most kPerWindow times in kWindowMs from its first time; further
// repeats are counted, and once that minute is over one summary line says
// how many were left out (when any line comes next, or at flush()). Lines
// can carry outside text (window titles, paths), so at most kMaxTracked
// distinct lines are remembered; past that the one seen longest ago is
// summarised and forgotten.
//
// Not thread-safe; LogRateLimit below guards it for the message handler.
class LogRateLimiter {
public:
    static constexpr int kPerWindow = 10;
    static constexpr qint64 kWindowMs = 60000;
    static constexpr std::size_t kMaxTracked = 512;

    // Milliseconds on a monotonic clock; the real one by default.
    using Clock = std::function<qint64()>;

    struct Output {
        QString text;
        // A summary of left-out repeats rather than the line itself.
        bool summary = false;
    };

    explicit LogRateLimiter(Clock now = nullptr);

    // What to write now that `line` comes: summaries of lines whose minute
    // is over, then `line` itself unless it is past its share.
    std::vector<Output> admit(const QString& line);
    // The summaries of every line with repeats left out; everything is
    // forgotten.
    std::vector<Output> flush();

    static QString summaryOf(const QString& line, int leftOut);

private:
    struct Entry {
        QString line;
        qint64 windowStart = 0;
        int written = 0;
        int leftOut = 0;
    };
    using Order = std::list<Entry>;

    void sweep(qint64 now, std::vector<Output>& out);
    void forget(Order::iterator entry, std::vector<Output>& out);

    Clock now_;
    // Oldest window first; the map finds a line's entry.
    Order order_;
    QHash<QString, Order::iterator> entries_;
};

// The process's Qt message handler, with each line (as Qt's message pattern
// formats it) going through a LogRateLimiter, then to the handler that was
// installed before (stderr by default). Summaries go out as information
// messages of the line's category. From any thread. The destructor writes
// the pending summaries and puts the previous handler back; one instance at
// a time.
class LogRateLimit {
public:
    using Writer = std::function<void(QtMsgType, const QMessageLogContext&, const QString&)>;

    // `write` replaces the previous handler (tests capture the output).
    explicit LogRateLimit(LogRateLimiter::Clock now = nullptr, Writer write = nullptr);
    ~LogRateLimit();

    LogRateLimit(const LogRateLimit&) = delete;
    LogRateLimit& operator=(const LogRateLimit&) = delete;

    struct State;
};
