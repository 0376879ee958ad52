// The termination signals across the application's life: caught from the
// start, delivered only while watched, ignored during the teardown, and the
// default actions back only at the end.
#include "services/platform/TerminationSignals.h"
#include "tests/services/CoreTestApp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>

namespace {

void spin(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool defaultAction(int signal)
{
    struct sigaction current = {};
    ::sigaction(signal, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

TEST(TerminationSignalsTest, ARequestBeforeWatchWaitsAndOneAfterUnwatchIsIgnored)
{
    coreTestApp();
    {
        TerminationSignals termination;
        QSignalSpy requested(&termination, &TerminationSignals::terminationRequested);

        // Start-up: App does not run its loop yet. The process survives and
        // the request is kept.
        ASSERT_EQ(::raise(SIGTERM), 0);
        spin(100);
        EXPECT_EQ(requested.count(), 0);
        EXPECT_FALSE(termination.requested());

        termination.watch();
        EXPECT_TRUE(requested.wait(5000));
        ASSERT_EQ(requested.count(), 1);
        EXPECT_TRUE(termination.requested()) << "remembered for a loop that has not run yet";
        EXPECT_EQ(requested.at(0).at(0).toInt(), SIGTERM);

        // Teardown: still caught, never delivered.
        termination.unwatch();
        ASSERT_EQ(::raise(SIGHUP), 0);
        ASSERT_EQ(::raise(SIGINT), 0);
        spin(100);
        EXPECT_EQ(requested.count(), 1);
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            EXPECT_FALSE(defaultAction(signal)) << signal;
    }
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        EXPECT_TRUE(defaultAction(signal)) << signal;
}

} // namespace
