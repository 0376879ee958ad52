// Event posts at a loopback HTTP server: the exact request bytes, where they
// go, that the server's answer changes nothing, and that the poster stays
// bounded in threads, memory and time when the server stops reading.

#include "usage/Reporter.h"
#include "tests/support/LoopbackListeners.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace vavtest;
using namespace std::chrono_literals;
using zizidu::training::HttpPoster;

namespace {

// Long enough for a loaded machine; only a hung post waits this long.
constexpr auto kDeadline = 60s;

// Builds the whole expected request, so comparing with it also fixes the order of the header
// lines. The length comes from size(), which counts bytes.
std::string expectedRequest(const std::string& host, const std::string& body)
{
    return "POST /event/ HTTP/1.1\r\nHost: " + host +
           "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Covers a short body, an empty one, one with multi-byte characters and one of 1 MiB. Together
// they stay far below the 256 places and 16 MiB of the poster, so none may be dropped.
TEST(EventPostWire, EveryBodyIsSentByteForByteWithItsLengthInBytes)
{
    LoopbackServer server;
    ScopedEnv url("VAV_CONNECT_SERVICES_URL", server.url().c_str());
    HttpPoster poster(30s, 256, 16u << 20);
    Reporter reporter(poster, {});

    std::string large(1u << 20, 'x');
    large.front() = '{';
    large.back() = '}';
    // The third body is two characters in UTF-8, one of 2 bytes and one of 3, hence the
    // Content-Length of 5 expected below.
    const std::vector<std::string> bodies = {"abc", "", "\xC3\xA4\xE2\x82\xAC", large};
    for (const std::string& body : bodies)
        reporter.report(body, false);
    // All queued posts must be in before the blocking one is sent; otherwise it could overtake
    // them and would not be the fifth request.
    ASSERT_TRUE(server.waitForRequests(bodies.size()));
    reporter.reportBlocking("{\"blocking\":true}", true); // staging goes to the same URL
    ASSERT_TRUE(server.waitForRequests(bodies.size() + 1));
    const std::vector<std::string> requests = server.requests();
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(requests[0], expectedRequest(host, "abc"));
    EXPECT_EQ(requests[1], expectedRequest(host, "")); // Content-Length: 0 and nothing after the empty line
    EXPECT_NE(requests[2].find("Content-Length: 5\r\n"), std::string::npos) << "bytes, not characters";
    EXPECT_EQ(requests[2], expectedRequest(host, bodies[2]));
    EXPECT_EQ(requests[3], expectedRequest(host, large));
    EXPECT_EQ(requests[4], expectedRequest(host, "{\"blocking\":true}"));
    EXPECT_EQ(poster.dropped(), 0u);
}

// Goes through an error status, a closed connection, no answer and a success, and expects each
// following post to arrive as usual, exactly once and in order.
TEST(EventPostWire, TheServersAnswerHasNoEffect)
{
    LoopbackServer server;
    ScopedEnv url("VAV_CONNECT_SERVICES_URL", server.url().c_str());
    HttpPoster poster(30s, 256, 16u << 20);
    Reporter reporter(poster, {});

    const std::vector<std::string> answers = {"500", "close", "none", "200"};
    for (std::size_t i = 0; i < answers.size(); ++i) {
        server.command("answer " + answers[i]);
        reporter.report("after-" + answers[i], false);
        // One at a time, so each post meets the answer it names.
        ASSERT_TRUE(server.waitForRequests(i + 1)) << answers[i];
    }
    reporter.reportBlocking("last", false);
    ASSERT_TRUE(server.waitForRequests(answers.size() + 1));
    const std::vector<std::string> requests = server.requests();
    for (std::size_t i = 0; i < answers.size(); ++i)
        EXPECT_EQ(bodyOf(requests[i]), "after-" + answers[i]);
    EXPECT_EQ(bodyOf(requests.back()), "last");
}

TEST(EventPostWire, TheHostLineFollowsTheUrl)
{
    LoopbackServer server;
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string url;
        std::string hostLine;
    };
    // "localhost" goes through a name lookup, the address does not.
    const Case onTheWire[] = {
        {"http://127.0.0.1:" + port, "Host: 127.0.0.1:" + port},
        {"http://localhost:" + port + "/", "Host: localhost:" + port},
    };
    // Counts posts over all rounds, because the server's list keeps growing. Waiting for each one
    // makes back() the request of the current case.
    std::size_t sent = 0;
    for (const Case& c : onTheWire) {
        ScopedEnv url("VAV_CONNECT_SERVICES_URL", c.url.c_str());
        Reporter reporter(eventPosts(), {});
        reporter.report("{}", false);
        ASSERT_TRUE(server.waitForRequests(++sent)) << c.url;
        EXPECT_NE(server.requests().back().find("\r\n" + c.hostLine + "\r\n"), std::string::npos) << c.url;
    }

    // Port 80 stays out of the Host line and is reached through the service name.
    ScopedEnv url("VAV_CONNECT_SERVICES_URL", "http://127.0.0.1");
    // Here only the parsed endpoint is looked at: nothing is reported, so no server has to listen
    // on port 80.
    Reporter reporter(eventPosts(), {});
    EXPECT_EQ(reporter.endpoint(false).hostHeader, "127.0.0.1");
    EXPECT_EQ(reporter.endpoint(false).service, "http");
    EXPECT_EQ(reporter.endpoint(true).hostHeader, "127.0.0.1");
}

// With no URL set, both hosts are placeholders, yet different ones for the staging choice. The
// post must fail with an error of its own rather than go out.
TEST(EventPostWire, WithoutAUrlNothingLeavesTheMachine)
{
    ScopedEnv url("VAV_CONNECT_SERVICES_URL", nullptr);
    HttpPoster poster(30s, 256, 16u << 20);
    // A promise takes a single value, so the hook may fire just once while it is set: for the
    // queued report, not for the blocking one.
    std::promise<std::string> outcome;
    poster.setCompletionHook([&](const HttpPoster::Outcome& o) { outcome.set_value(o.error); });
    Reporter reporter(poster, {});

    EXPECT_TRUE(zizidu::training::ServiceEndpoint::isPlaceholder(reporter.endpoint(false).host));
    EXPECT_TRUE(zizidu::training::ServiceEndpoint::isPlaceholder(reporter.endpoint(true).host));
    EXPECT_NE(reporter.endpoint(false).host, reporter.endpoint(true).host);

    reporter.report("{}", false);
    auto result = outcome.get_future();
    ASSERT_EQ(result.wait_for(kDeadline), std::future_status::ready);
    EXPECT_NE(result.get().find("no service host is configured"), std::string::npos);
    reporter.reportBlocking("{}", true); // returns without a lookup
    // The hook refers to outcome, which is destroyed before poster because it was declared later,
    // so it is removed first.
    poster.setCompletionHook(nullptr);
}

// A scheme other than HTTP is treated like a missing URL: both choices fall back to placeholder
// hosts.
TEST(EventPostWire, AMalformedUrlSendsNothingAnywhere)
{
    ScopedEnv url("VAV_CONNECT_SERVICES_URL", "ftp://example.test");
    Reporter reporter(eventPosts(), {});
    EXPECT_TRUE(zizidu::training::ServiceEndpoint::isPlaceholder(reporter.endpoint(false).host));
    EXPECT_TRUE(zizidu::training::ServiceEndpoint::isPlaceholder(reporter.endpoint(true).host));
}

// The process's poster while the server holds a post unread: 10 000 more
// reports return at once, wait in at most 256 places and the rest are
// counted as dropped; no thread is added. Once the server reads again, the
// waiting posts and a new one arrive in order.
TEST(EventPostLimits, AFloodAtAServerThatStopsReadingIsBoundedAndRecovers)
{
    LoopbackServer server;
    ScopedEnv url("VAV_CONNECT_SERVICES_URL", server.url().c_str());
    Reporter reporter;
    HttpPoster& poster = eventPosts();
    // This poster is shared by the whole process and may have counted drops in earlier tests, so
    // the checks use the difference.
    const std::size_t droppedBefore = poster.dropped();

    server.command("hold");
    // Far more than the socket buffers take: the worker stays in its write.
    reporter.report(std::string(8u << 20, 'h'), false);
    // An empty queue means the worker has taken the large post, so all 256 places are free when
    // the flood starts.
    ASSERT_TRUE(vavtest::eventually([&] { return poster.queued() == 0; }, kDeadline));
    // Counted with the worker already running, so that it does not show up as an added thread.
    const int threadsBefore = threadCount();

    const std::string body(1024, 'f');
    for (int i = 0; i < 10000; ++i)
        reporter.report(body, false);

    EXPECT_EQ(poster.queued(), 256u);
    // 256 bodies of 1 KiB are just 256 KiB, so in this test the number of places is the limit that
    // bites, not the bytes.
    EXPECT_LE(poster.queuedBytes(), 16u << 20);
    // 10000 reports less the 256 that found a place leaves 9744 dropped.
    EXPECT_EQ(poster.dropped() - droppedBefore, 10000u - 256u);
    EXPECT_LE(threadCount(), threadsBefore);

    server.command("release");
    // The sentinel is reported only once the queue is empty, since a full queue would drop it.
    ASSERT_TRUE(vavtest::eventually([&] { return poster.queued() == 0; }, 120s));
    reporter.report("sentinel", false);
    // The large post, the 256 that waited and the sentinel make 258 requests.
    ASSERT_TRUE(server.waitForRequests(1 + 256 + 1, 120s))
        << server.requests().size() << " arrived; " << poster.queued() << " waiting, " << poster.dropped() << " dropped";
    const std::vector<std::string> requests = server.requests();
    EXPECT_EQ(bodyOf(requests.front()).size(), 8u << 20);
    EXPECT_EQ(bodyOf(requests.back()), "sentinel");
    EXPECT_EQ(requests.size(), 1u + 256u + 1u);
}

// The same flood while the first post cannot even connect.
TEST(EventPostLimits, AFloodAtAFullBacklogIsBoundedAndStopsInTime)
{
    HostileListener backlog(HostileListener::Accepts::NotYet);
    ScopedEnv url("VAV_CONNECT_SERVICES_URL", backlog.url().c_str());
    HttpPoster poster(std::chrono::seconds(60), 256, 16u << 20);
    Reporter reporter(poster, {});
    reporter.report("stuck in its connect", false);
    // The first post has left the queue and hangs in its connect, so it takes none of the 256
    // places.
    ASSERT_TRUE(vavtest::eventually([&] { return poster.queued() == 0; }, kDeadline));
    const int threadsBefore = threadCount();

    for (int i = 0; i < 10000; ++i)
        reporter.report(std::string(512, 'b'), false);
    EXPECT_EQ(poster.queued(), 256u);
    EXPECT_EQ(poster.dropped(), 10000u - 256u);
    EXPECT_LE(threadCount(), threadsBefore);

    auto stopped = std::async(std::launch::async, [&] { poster.stop(200ms); });
    ASSERT_EQ(stopped.wait_for(kDeadline), std::future_status::ready);
    // The 9744 dropped during the flood and the 256 still waiting at the stop add up to 10000. The
    // post that was under way is not counted.
    EXPECT_EQ(poster.dropped(), 10000u);
}

// The byte limit is reached here long before the 256 places are.
TEST(EventPostLimits, WaitingPostsHoldAtMost16MiBOfBody)
{
    LoopbackServer server;
    ScopedEnv url("VAV_CONNECT_SERVICES_URL", server.url().c_str());
    Reporter reporter;
    HttpPoster& poster = eventPosts();
    const std::size_t droppedBefore = poster.dropped();

    server.command("hold");
    reporter.report(std::string(8u << 20, 'h'), false);
    ASSERT_TRUE(vavtest::eventually([&] { return poster.queued() == 0; }, kDeadline));
    for (int i = 0; i < 20; ++i)
        reporter.report(std::string(1u << 20, 'm'), false);
    // Sixteen bodies of 1 MiB fill the 16 MiB exactly, which is still allowed; the other 4 of the
    // 20 are dropped. The 8 MiB post being written no longer counts as waiting.
    EXPECT_EQ(poster.queued(), 16u);
    EXPECT_EQ(poster.queuedBytes(), 16u << 20);
    EXPECT_EQ(poster.dropped() - droppedBefore, 4u);

    server.command("release");
    ASSERT_TRUE(server.waitForRequests(1 + 16, 120s));
}

// Tries both ways to get stuck: a server that holds back its reading, so that 8 MiB cannot all be
// written, and a listener where the connect does not complete.
TEST(EventPostLimits, TheBlockingFormEndsWithinItsLimit)
{
    LoopbackServer server;
    server.command("hold");
    HostileListener backlog(HostileListener::Accepts::NotYet);
    const std::string endpoints[] = {server.url(), backlog.url()};
    for (const std::string& endpoint : endpoints) {
        ScopedEnv url("VAV_CONNECT_SERVICES_URL", endpoint.c_str());
        HttpPoster unused;
        Reporter reporter(unused, {300ms});
        auto done = std::async(std::launch::async, [&] { reporter.reportBlocking(std::string(8u << 20, 'b'), false); });
        // Compared with the generous deadline, not with 300 ms, so a slow machine does not fail
        // the test but a hang does.
        EXPECT_EQ(done.wait_for(kDeadline), std::future_status::ready) << endpoint;
    }
    server.command("release");
}

TEST(EventPostLimits, StopCancelsAStuckPostDropsTheWaitingOnesAndJoins)
{
    LoopbackServer server;
    ScopedEnv url("VAV_CONNECT_SERVICES_URL", server.url().c_str());
    server.command("hold");
    // Ten minutes is far beyond kDeadline, so a stop() that merely waited for this time to run out
    // would fail the check below.
    HttpPoster poster(std::chrono::minutes(10), 256, 16u << 20);
    Reporter reporter(poster, {});
    reporter.report(std::string(8u << 20, 's'), false);
    ASSERT_TRUE(vavtest::eventually([&] { return poster.queued() == 0; }, kDeadline));
    for (int i = 0; i < 5; ++i)
        reporter.report("waiting", false);

    auto stopped = std::async(std::launch::async, [&] { poster.stop(200ms); });
    ASSERT_EQ(stopped.wait_for(kDeadline), std::future_status::ready);
    // Just the five waiting posts count as dropped; the one cancelled in its write does not.
    EXPECT_EQ(poster.dropped(), 5u);
    EXPECT_EQ(poster.queued(), 0u);

    // After a stop the poster takes work again, on a new worker.
    server.command("release");
    reporter.report("after-stop", false);
    // The cancelled post may be logged too, cut short, in either order.
    ASSERT_TRUE(vavtest::eventually(
        [&] {
            // Searches all requests instead of looking at a count or a position, which a cut-short
            // entry of the cancelled post would shift.
            for (const std::string& request : server.requests()) {
                if (bodyOf(request) == "after-stop")
                    return true;
            }
            return false;
        },
        kDeadline));
}

// Four threads send 40 reports each, 160 in all, and every one must either reach the server or
// appear in dropped().
TEST(EventPostLimits, ConcurrentReportsAllArriveOrAreCounted)
{
    LoopbackServer server;
    ScopedEnv url("VAV_CONNECT_SERVICES_URL", server.url().c_str());
    HttpPoster poster(30s, 256, 16u << 20);
    Reporter reporter(poster, {});
    constexpr int kThreads = 4;
    constexpr int kEach = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                reporter.report("t" + std::to_string(t) + "-" + std::to_string(i), false);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // Read after the joins, when no thread can report any more, so the number is final.
    const std::size_t expected = kThreads * kEach - poster.dropped();
    ASSERT_TRUE(server.waitForRequests(expected, 120s));
    poster.stop();
    // Compared again after stop(), so that a post sent twice would show up as one request too
    // many.
    EXPECT_EQ(server.requests().size(), expected);
}

} // namespace
