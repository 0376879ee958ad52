// The log's bound on repeated lines: the limiter's rules on a clock of the
// test's own, then the program's message handler under a real flood, the X
// errors of a desktop whose active-window property names a destroyed window.
#include "services/LogRateLimiter.h"
#include "bridge/platform/X11WindowSystem.h"
#include "tests/bridge/X11TestDisplay.h"
#include "tests/services/CoreTestApp.h"

#include <QLoggingCategory>
#include <QMap>
#include <QMessageLogContext>
#include <QStringList>

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Step {
    qint64 atMs;
    QString line;
};

QStringList run(LogRateLimiter& limiter, qint64& clock, const std::vector<Step>& steps)
{
    QStringList written;
    for (const Step& step : steps) {
        clock = step.atMs;
        for (const LogRateLimiter::Output& out : limiter.admit(step.line))
            written << out.text;
    }
    return written;
}

std::vector<Step> repeated(const QString& line, int times, qint64 fromMs, qint64 everyMs)
{
    std::vector<Step> steps;
    for (int i = 0; i < times; ++i)
        steps.push_back({fromMs + i * everyMs, line});
    return steps;
}

QStringList times(const QString& line, int n)
{
    QStringList lines;
    for (int i = 0; i < n; ++i)
        lines << line;
    return lines;
}

TEST(LogRateLimiterTest, ARepeatedLineIsWrittenTenTimesAMinuteThenSummarised)
{
    const QString x = QStringLiteral("X error ignored: BadWindow");
    const QString y = QStringLiteral("another line");
    struct Case {
        const char* name;
        std::vector<Step> steps;
        QStringList written;
        QStringList flushed;
    };
    std::vector<Step> floodThenOther = repeated(x, 30, 0, 100);
    floodThenOther.push_back({61000, y});
    std::vector<Step> twoMinutes = repeated(x, 25, 0, 100);
    const std::vector<Step> later = repeated(x, 12, 60000, 100);
    twoMinutes.insert(twoMinutes.end(), later.begin(), later.end());
    std::vector<Step> interleaved;
    for (int i = 0; i < 12; ++i) {
        interleaved.push_back({i * 10, x});
        interleaved.push_back({i * 10 + 5, y});
    }
    const std::vector<Case> cases = {
        {"ten pass", repeated(x, 10, 0, 100), times(x, 10), {}},
        {"the rest counted, summarised at the end", repeated(x, 30, 0, 100), times(x, 10),
         {LogRateLimiter::summaryOf(x, 20)}},
        // The minute ends: its summary comes with the next line of any kind.
        {"summary once the minute is over", floodThenOther, times(x, 10) << LogRateLimiter::summaryOf(x, 20) << y,
         {}},
        // A new minute: ten more, and the first minute's summary first.
        {"a new minute", twoMinutes, times(x, 10) << LogRateLimiter::summaryOf(x, 15) << times(x, 10),
         {LogRateLimiter::summaryOf(x, 2)}},
        // Each line has its own share.
        {"lines counted apart", interleaved,
         [&] {
             QStringList lines;
             for (int i = 0; i < 10; ++i)
                 lines << x << y;
             return lines;
         }(),
         {LogRateLimiter::summaryOf(x, 2), LogRateLimiter::summaryOf(y, 2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qint64 clock = 0;
        LogRateLimiter limiter([&] { return clock; });
        EXPECT_EQ(run(limiter, clock, c.steps), c.written);
        QStringList flushed;
        for (const LogRateLimiter::Output& out : limiter.flush()) {
            EXPECT_TRUE(out.summary);
            flushed << out.text;
        }
        EXPECT_EQ(flushed, c.flushed);
    }
}

// Lines can carry outside text: ever new lines do not grow the memory without
// bound; the one seen longest ago goes, its summary written.
TEST(LogRateLimiterTest, RemembersABoundedNumberOfLines)
{
    qint64 clock = 0;
    LogRateLimiter limiter([&] { return clock; });
    const QString first = QStringLiteral("line 0");
    for (int i = 0; i < 11; ++i)
        limiter.admit(first);
    QStringList summaries;
    for (std::size_t i = 1; i <= LogRateLimiter::kMaxTracked; ++i) {
        for (const LogRateLimiter::Output& out : limiter.admit(QStringLiteral("line %1").arg(i))) {
            if (out.summary)
                summaries << out.text;
        }
    }
    EXPECT_EQ(summaries, QStringList{LogRateLimiter::summaryOf(first, 1)});
    EXPECT_EQ(limiter.flush().size(), 0u) << "no other line had repeats left out";
}

Q_LOGGING_CATEGORY(probeLog, "vez.probe")

// While the desktop's active-window property names a destroyed window, every
// foreground poll runs into X errors, and each is logged. Ten seconds of
// polls at 30 a second, through the program's message handler: each distinct
// line is written at most ten times, and the summary accounts for the rest.
TEST(LogRateLimiterTest, AStaleActiveWindowDoesNotFloodTheLog)
{
    coreTestApp();
    X11TestDisplay x;
    ASSERT_TRUE(x.isOpen());
    const XWindow gone = x.createWindow(10, 10, 50, 50, true);
    x.setWindows(x.root(), "_NET_ACTIVE_WINDOW", {gone});
    x.destroyWindow(gone);
    x.sync();

    qint64 clock = 0;
    QMap<QString, int> written;
    QStringList summaries;
    int lines = 0;
    {
        LogRateLimit limit([&] { return clock; },
                           [&](QtMsgType, const QMessageLogContext& context, const QString& text) {
                               ++lines;
                               if (qstrcmp(context.category, "default") == 0)
                                   summaries << text;
                               else
                                   ++written[text];
                           });
        X11WindowSystem windows;
        ASSERT_TRUE(windows.isOpen());
        for (int poll = 0; poll < 300; ++poll) {
            clock = poll * 33;
            std::string app, title;
            windows.probe(app, title);
        }
        qCWarning(probeLog) << "a line of its own";
    }
    // The flood was there: more than one poll's errors were held back.
    ASSERT_FALSE(summaries.isEmpty()) << lines << " lines written";
    for (auto it = written.constBegin(); it != written.constEnd(); ++it)
        EXPECT_LE(it.value(), LogRateLimiter::kPerWindow) << it.key().toStdString();
    EXPECT_EQ(written.value(QStringLiteral("a line of its own")), 1);
    EXPECT_LT(lines, 60) << "300 polls";
    for (const QString& summary : summaries)
        EXPECT_TRUE(summary.contains(QStringLiteral("more of this line in the last minute")))
            << summary.toStdString();
}

} // namespace
