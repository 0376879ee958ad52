// The requester against a real loopback HTTP server: what each kind of answer
// or failure gives the callback, that each callback is bound to its own reply
// (one per request, only the newest per URL), and the JSON field walkers.

#include "services/JsonFields.h"
#include "services/NetworkRequester.h"
#include "tests/bridge/support/QtTestApp.h"
#include "tests/services/CoreTestApp.h"
#include "tests/support/LoopbackServer.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using bridgetest::eventually;
using vavtest::LoopbackServer;
using Answer = vavtest::LoopbackServer::Answer;
using namespace std::chrono_literals;

namespace {

struct Call {
    std::string body;
    INetworkRequest::NetworkError error;
};

// A loopback port that nothing listens on.
std::string refusedUrl()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return "http://127.0.0.1:" + std::to_string(port) + "/x";
}

class NetworkRequesterTest : public ::testing::Test {
protected:
    void SetUp() override { coreTestApp(); }

    // Waits for `count` calls and a little beyond, so that a second call shows.
    static void settle(const std::vector<Call>& calls, std::size_t count)
    {
        EXPECT_TRUE(eventually([&] { return calls.size() >= count; }, 20s));
        eventually([] { return false; }, 200ms);
    }
};

TEST_F(NetworkRequesterTest, AnswersAndFailuresReachTheCallbackOnce)
{
    LoopbackServer server;
    server.answer("/ok", Answer::reply(200, "{\"a\":1}"));
    server.answer("/utf8", Answer::reply(200, "\xC3\xA4\xFF"));
    server.answer("/error", Answer::reply(500, "oops"));
    server.answer("/missing", Answer::reply(404, "not here"));
    server.answer("/moved", Answer::redirect(302, server.url() + "/target?x=1"));
    server.answer("/target", Answer::reply(200, "moved here"));
    server.answer("/loop", Answer::redirect(302, server.url() + "/loop"));
    server.answer("/empty", Answer::reply(200));
    server.answer("/closed", Answer::close());
    server.answer("/big", Answer::reply(200, std::string(2000, 'x')));

    const struct {
        const char* name;
        std::string url;
        bool post;
        INetworkRequest::NetworkError error;
        std::string body;
    } rows[] = {
        {"200", server.url() + "/ok", false, INetworkRequest::NoError, "{\"a\":1}"},
        // The adapter hands on text: bytes that are not UTF-8 become U+FFFD.
        {"200 not UTF-8", server.url() + "/utf8", false, INetworkRequest::NoError, "\xC3\xA4\xEF\xBF\xBD"},
        {"500", server.url() + "/error", false, INetworkRequest::Failed, ""},
        {"404", server.url() + "/missing", false, INetworkRequest::Failed, ""},
        {"refused connection", refusedUrl(), false, INetworkRequest::Failed, ""},
        {"unknown .invalid host", "https://devices.vez-urezora.invalid/v2/devices", false, INetworkRequest::Failed, ""},
        {"not http", "file:///etc/hostname", false, INetworkRequest::Failed, ""},
        {"empty POST reply", server.url() + "/empty", true, INetworkRequest::NoError, ""},
        {"closed without an answer", server.url() + "/closed", false, INetworkRequest::Failed, ""},
        // The reply's URL text differs from the request's: the callback still runs.
        {"redirect", server.url() + "/moved", false, INetworkRequest::NoError, "moved here"},
        {"endless redirects", server.url() + "/loop", false, INetworkRequest::Failed, ""},
    };
    NetworkRequester requester;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Call> calls;
        auto record = [&calls](const std::string& body, INetworkRequest::NetworkError error) {
            calls.push_back({body, error});
        };
        if (row.post)
            requester.post(row.url, "{\"b\":2}", record);
        else
            requester.get(row.url, record);
        EXPECT_TRUE(calls.empty()) << "answers come from the event loop";
        settle(calls, 1);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].error, row.error);
        EXPECT_EQ(calls[0].body, row.body);
    }

    // Every reply is released once answered.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(requester.findChildren<QNetworkReply*>().size(), 0);

    const std::vector<std::string> requests = server.requests();
    const auto post = std::find_if(requests.begin(), requests.end(),
                                   [](const std::string& r) { return r.rfind("POST /empty ", 0) == 0; });
    ASSERT_NE(post, requests.end());
    EXPECT_NE(post->find("Content-Type: application/json\r\n"), std::string::npos) << *post;
    EXPECT_EQ(vavtest::bodyOf(*post), "{\"b\":2}");
}

TEST_F(NetworkRequesterTest, ALaterRequestForTheSameUrlSupersedesTheEarlier)
{
    LoopbackServer server;
    server.answer("/slow", Answer::reply(200, "answer"));
    NetworkRequester requester;
    std::vector<std::string> ran;
    const std::string url = server.url() + "/slow";
    requester.get(url, [&ran](const std::string& body, INetworkRequest::NetworkError) { ran.push_back("first " + body); });
    requester.get(url, [&ran](const std::string& body, INetworkRequest::NetworkError) { ran.push_back("second " + body); });
    EXPECT_TRUE(eventually([&] { return !ran.empty(); }, 20s));
    eventually([] { return false; }, 300ms);
    EXPECT_EQ(ran, std::vector<std::string>{"second answer"});

    // Another URL is not affected, and a URL may be asked again once answered.
    std::vector<std::string> more;
    requester.get(url, [&more](const std::string& body, INetworkRequest::NetworkError) { more.push_back(body); });
    requester.get(server.url() + "/other", [&more](const std::string&, INetworkRequest::NetworkError e) {
        more.push_back(e == INetworkRequest::NoError ? "other" : "other failed");
    });
    EXPECT_TRUE(eventually([&] { return more.size() == 2; }, 20s));
    std::sort(more.begin(), more.end());
    EXPECT_EQ(more, (std::vector<std::string>{"answer", "other"}));
}

// Two POSTs to one URL are two acts (two armbands registered back to back):
// neither may be lost to the other.
TEST_F(NetworkRequesterTest, PostsToOneUrlAreEachSentAndAnswered)
{
    LoopbackServer server;
    server.answer("/devices", Answer::reply(200, "{}"));
    NetworkRequester requester;
    std::vector<std::string> ran;
    const std::string url = server.url() + "/devices";
    for (const char* body : {"{\"n\":1}", "{\"n\":2}"})
        requester.post(url, body, [&ran, body](const std::string&, INetworkRequest::NetworkError error) {
            ran.push_back(std::string(body) + (error == INetworkRequest::NoError ? " ok" : " failed"));
        });
    EXPECT_TRUE(eventually([&] { return ran.size() >= 2; }, 20s));
    eventually([] { return false; }, 300ms);
    std::sort(ran.begin(), ran.end());
    EXPECT_EQ(ran, (std::vector<std::string>{"{\"n\":1} ok", "{\"n\":2} ok"}));
    std::vector<std::string> bodies;
    for (const std::string& request : server.requests())
        bodies.push_back(vavtest::bodyOf(request));
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, (std::vector<std::string>{"{\"n\":1}", "{\"n\":2}"}));
}

TEST_F(NetworkRequesterTest, AStalledTransferFailsAfterTheTimeOut)
{
    LoopbackServer server;
    server.answer("/stall", Answer::stall());
    const auto timeout = 500ms;
    NetworkRequester requester(timeout);
    std::vector<Call> calls;
    const auto started = std::chrono::steady_clock::now();
    requester.get(server.url() + "/stall",
                  [&calls](const std::string& body, INetworkRequest::NetworkError error) { calls.push_back({body, error}); });
    settle(calls, 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].error, INetworkRequest::Failed);
    EXPECT_TRUE(calls[0].body.empty());
    EXPECT_GE(std::chrono::steady_clock::now() - started, timeout);
}

TEST_F(NetworkRequesterTest, LimitsOfOneRequest)
{
    LoopbackServer server;
    server.answer("/big", Answer::reply(200, std::string(2000, 'x')));
    server.answer("/created", Answer::reply(201, "made"));
    server.answer("/to-http", Answer::redirect(302, server.url() + "/created"));

    NetworkRequester::Options small;
    small.maxBodyBytes = 1999;
    NetworkRequester::Options exact;
    exact.maxBodyBytes = 2000;
    NetworkRequester::Options only200;
    only200.onlyStatus200 = true;
    NetworkRequester::Options httpsRedirects;
    httpsRedirects.httpsRedirectsOnly = true;
    const struct {
        const char* name;
        const char* path;
        NetworkRequester::Options options;
        INetworkRequest::NetworkError error;
        int size;
    } rows[] = {
        {"body over the limit", "/big", small, INetworkRequest::Failed, 0},
        {"body at the limit", "/big", exact, INetworkRequest::NoError, 2000},
        {"201 is success", "/created", NetworkRequester::Options(), INetworkRequest::NoError, 4},
        {"201 when only 200 counts", "/created", only200, INetworkRequest::Failed, 0},
        {"redirect to http when only https is followed", "/to-http", httpsRedirects, INetworkRequest::Failed, 0},
    };
    NetworkRequester requester;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Call> calls;
        requester.get(
            QString::fromStdString(server.url() + row.path),
            [&calls](QByteArray& body, INetworkRequest::NetworkError error) { calls.push_back({body.toStdString(), error}); },
            row.options);
        settle(calls, 1);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].error, row.error);
        EXPECT_EQ(int(calls[0].body.size()), row.size);
    }
}

TEST_F(NetworkRequesterTest, NoCallbackRunsOnceTheRequesterIsGone)
{
    LoopbackServer server;
    server.answer("/late", Answer::stall());
    int calls = 0;
    {
        NetworkRequester requester;
        requester.get(server.url() + "/late", [&calls](const std::string&, INetworkRequest::NetworkError) { ++calls; });
        ASSERT_TRUE(eventually([&] { return server.requests().size() >= 1; }, 20s));
        // Would fail from the event loop, after the requester is gone.
        requester.get("https://x.vez-urezora.invalid/", [&calls](const std::string&, INetworkRequest::NetworkError) { ++calls; });
    }
    eventually([] { return false; }, 300ms);
    EXPECT_EQ(calls, 0);
}

TEST(JsonFields, PresentAbsentAndNullMembers)
{
    const QJsonObject object = QJsonDocument::fromJson(R"({"a": null, "n": 5, "o": {"x": 1}})").object();
    int calls = 0;
    QJsonValue seen;
    const auto keep = [&](const QJsonValue& v) {
        ++calls;
        seen = v;
    };
    EXPECT_FALSE(withJsonValue(QJsonObject(), QStringLiteral("a"), keep));
    EXPECT_FALSE(withJsonValue(object, QStringLiteral("missing"), keep));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(withJsonValue(object, QStringLiteral("a"), keep));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(seen.isNull());

    QJsonObject inner{{QStringLiteral("sentinel"), 1}};
    EXPECT_TRUE(withJsonObject(object, QStringLiteral("n"), [&](const QJsonObject& o) { inner = o; }));
    EXPECT_TRUE(inner.isEmpty()) << "a number is seen as an empty object";
    EXPECT_TRUE(withJsonObject(object, QStringLiteral("o"), [&](const QJsonObject& o) { inner = o; }));
    EXPECT_EQ(inner.value(QStringLiteral("x")).toInt(), 1);
    EXPECT_FALSE(withJsonObject(object, QStringLiteral("missing"), [&](const QJsonObject&) { ++calls; }));
    EXPECT_EQ(calls, 1);
}

} // namespace
