// Prints:
//  - the time a report method takes on the calling thread (p50, p99), while
//    the poster's queue fills and then drops, at a server that never reads;
//  - the Quit delay: the blocking exit event plus stopping the poster, at a
//    server that accepts but never reads and at one whose backlog is full.

#include "bench/BenchHelp.h"
#include "usage/Reporter.h"
#include "usage/VezUrezoraUsageReporter.h"
#include "tests/usage/LoopbackListeners.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

using usagetest::FullBacklog;
using usagetest::SilentServer;

namespace {

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * (values.size() - 1))];
}

void reportCost(const std::string& url)
{
    ::setenv("VAV_CONNECT_SERVICES_URL", url.c_str(), 1);
    zizidu::training::HttpPoster poster(std::chrono::seconds(60), 256, 16u << 20);
    Reporter reporter(poster, {});
    VezUrezoraUsageReporter usage(&reporter, "bench-uuid", true);
    // The first post occupies the worker for good: a large body the server never reads.
    reporter.report(std::string(8u << 20, 'x'), false);

    constexpr int kCalls = 20000;
    std::vector<double> micros;
    micros.reserve(kCalls);
    for (int i = 0; i < kCalls; ++i) {
        const auto start = Clock::now();
        usage.reportPoseDetected("66-55-44-33-22-11", "1.5.19.2", i % 2 ? "fist" : "rest");
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    const std::vector<double> queued(micros.begin(), micros.begin() + 255);
    std::printf("recordUsageEvent cost to its caller, %d PoseDetected reports at a server that never reads:\n", kCalls);
    std::printf("  all:            p50 %.2f us  p99 %.2f us  max %.2f us\n", percentile(micros, 0.5),
                percentile(micros, 0.99), percentile(micros, 1.0));
    std::printf("  first 255 (queued): p50 %.2f us  p99 %.2f us\n", percentile(queued, 0.5), percentile(queued, 0.99));
    std::printf("  dropped %zu, waiting %zu (%zu bytes)\n", poster.dropped(), poster.queued(), poster.queuedBytes());
    const auto stopStart = Clock::now();
    poster.stop(std::chrono::seconds(2));
    std::printf("  stopping that poster: %.0f ms\n",
                std::chrono::duration<double, std::milli>(Clock::now() - stopStart).count());
}

void quitDelay(const char* what, const std::string& url)
{
    ::setenv("VAV_CONNECT_SERVICES_URL", url.c_str(), 1);
    Reporter reporter; // the process's poster
    VezUrezoraUsageReporter usage(&reporter, "bench-uuid", true);
    reporter.report(std::string(8u << 20, 'x'), false); // a post stuck in flight
    for (int i = 0; i < 100; ++i)
        usage.reportSystemScreenCount(i);

    const auto start = Clock::now();
    usage.reportApplicationExit();
    const auto exitPosted = Clock::now();
    stopEventPosts();
    const auto stopped = Clock::now();
    std::printf("Quit delay, %s: exit event %.0f ms + poster stop %.0f ms = %.0f ms (bound: 3000 + 2000)\n", what,
                std::chrono::duration<double, std::milli>(exitPosted - start).count(),
                std::chrono::duration<double, std::milli>(stopped - exitPosted).count(),
                std::chrono::duration<double, std::milli>(stopped - start).count());
}

} // namespace

int main(int argc, char** argv)
{
    if (vavbench::answeredHelp(argc, argv,
        "usage: bench-usage\n"
        "  takes no options; --help prints this and exits\n"))
        return 0;
    QCoreApplication app(argc, argv);
    {
        SilentServer server;
        reportCost(server.url());
    }
    {
        SilentServer server;
        quitDelay("server accepts but never reads", server.url());
    }
    {
        FullBacklog backlog;
        quitDelay("server's backlog is full", backlog.url());
    }
    return 0;
}
