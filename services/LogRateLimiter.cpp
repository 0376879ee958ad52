/*
 * Limits how often an identical log line is written and reports the surplus as a count. Entries
 * sit in a list ordered by window start, with a hash pointing into it, so expiry looks at the
 * front and lookup goes by text. The message handler formats each message to get its key, asks the
 * limiter what to write and passes that on, all under one process-wide lock.
 */
#include "services/LogRateLimiter.h"

#include <QElapsedTimer>
#include <QMessageLogContext>

#include <mutex>
#include <utility>

namespace {

LogRateLimiter::Clock monotonicClock()
{
    // Shared, because copies of the std::function must all count from the same start.
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    return [clock] { return clock->elapsed(); };
}

} // namespace

LogRateLimiter::LogRateLimiter(Clock now) : now_(now ? std::move(now) : monotonicClock()) {}

QString LogRateLimiter::summaryOf(const QString& line, int leftOut)
{
    // The line goes in last, so a "%1" within it is not taken for a place marker.
    return QStringLiteral("(%1 more of this line in the last minute, not written: %2)").arg(leftOut).arg(line);
}

void LogRateLimiter::forget(Order::iterator entry, std::vector<Output>& out)
{
    if (entry->leftOut > 0)
        out.push_back({summaryOf(entry->line, entry->leftOut), true});
    // Must precede the erase: the key is read from the entry itself.
    entries_.remove(entry->line);
    order_.erase(entry);
}

void LogRateLimiter::sweep(qint64 now, std::vector<Output>& out)
{
    // Windows end in the order they began.
    while (!order_.empty() && now - order_.front().windowStart >= kWindowMs)
        forget(order_.begin(), out);
}

std::vector<LogRateLimiter::Output> LogRateLimiter::admit(const QString& line)
{
    std::vector<Output> out;
    const qint64 now = now_();
    // Sweeping before the lookup lets a line whose window is over start afresh. Of 15 copies at 0
    // ms, 10 are written and 5 counted; a copy at 60000 ms yields the summary of 5 and then the
    // line, as the first of a new window.
    sweep(now, out);
    const auto found = entries_.constFind(line);
    if (found != entries_.constEnd()) {
        Entry& entry = **found;
        if (entry.written < kPerWindow) {
            ++entry.written;
            out.push_back({line, false});
        } else {
            ++entry.leftOut;
        }
        return out;
    }
    if (order_.size() >= kMaxTracked)
        forget(order_.begin(), out);
    order_.push_back({line, now, 1, 0});
    // List iterators stay valid while other entries come and go, so the hash can hold them.
    entries_.insert(line, std::prev(order_.end()));
    out.push_back({line, false});
    return out;
}

std::vector<LogRateLimiter::Output> LogRateLimiter::flush()
{
    std::vector<Output> out;
    while (!order_.empty())
        forget(order_.begin(), out);
    return out;
}

struct LogRateLimit::State {
    // Recursive, since a writer or previous handler that logs on the same thread comes back into
    // the handler.
    std::recursive_mutex mutex;
    bool active = false;
    LogRateLimiter limiter;
    Writer write;
    QtMessageHandler previous = nullptr;

    void writeOut(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        if (write)
            write(type, context, text);
        else if (previous)
            previous(type, context, text);
    }
    // Summaries name the line, category included: they go out under the
    // default category, which the message pattern leaves out.
    void writeSummary(const QString& text)
    {
        const QMessageLogContext context(nullptr, 0, nullptr, "default");
        writeOut(QtInfoMsg, context, text);
    }
};

namespace {

// Process-wide, as the message handler is; never freed while a thread may
// still be in the handler.
LogRateLimit::State& sharedState()
{
    static LogRateLimit::State state;
    return state;
}

void rateLimitedHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    LogRateLimit::State& state = sharedState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    // A fatal message ends the process: never held back.
    if (!state.active || type == QtFatalMsg) {
        state.writeOut(type, context, message);
        return;
    }
    const QString line = qFormatLogMessage(type, context, message);
    for (const LogRateLimiter::Output& output : state.limiter.admit(line)) {
        if (output.summary)
            state.writeSummary(output.text);
        else
            state.writeOut(type, context, message);
    }
}

} // namespace

LogRateLimit::LogRateLimit(LogRateLimiter::Clock now, Writer write)
{
    LogRateLimit::State& state = sharedState();
    // Held until the state is complete: a message from another thread that reaches the new handler
    // early waits here for it.
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    state.limiter = LogRateLimiter(std::move(now));
    state.write = std::move(write);
    state.previous = qInstallMessageHandler(rateLimitedHandler);
    state.active = true;
}

LogRateLimit::~LogRateLimit()
{
    LogRateLimit::State& state = sharedState();
    std::lock_guard<std::recursive_mutex> lock(state.mutex);
    qInstallMessageHandler(state.previous);
    // A thread already waiting in the handler then passes its message straight through instead of
    // counting it in the flushed limiter.
    state.active = false;
    for (const LogRateLimiter::Output& output : state.limiter.flush())
        state.writeSummary(output.text);
    state.write = nullptr;
}
