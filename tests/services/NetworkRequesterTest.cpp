// The requester against a real loopback HTTP server: what each kind of answer
// or failure gives the callback, that each callback is bound to its own reply
// (one per request, only the newest per URL), the limits a hostile server
// meets (size, encoding, deadline, redirects from https to http), and the
// JSON field walkers.

#include "services/JsonFields.h"
#include "services/NetworkRequester.h"
#include "services/UsbDetector.h"
#include "services/VavIdNetworkCommunicator.h"
#include "services/VersionMonitor.h"
#include "tests/bridge/support/QtTestApp.h"
#include "tests/services/CoreTestApp.h"
#include "tests/support/LoopbackServer.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSslSocket>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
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

// The peak resident memory of this process since the last reset, in bytes;
// -1 when the kernel does not say.
long long peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmHWM:") {
            long long kib = -1;
            status >> kib;
            return kib * 1024;
        }
    }
    return -1;
}

// Sets the peak to what is resident now.
bool resetPeakResident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    return bool(clear);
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
    // The redirect's own page is no part of the answer.
    server.answer("/moved", Answer::reply(302, "<p>moved</p>", {{"Location", server.url() + "/target?x=1"}}));
    server.answer("/target", Answer::reply(200, "moved here"));
    server.answer("/loop", Answer::redirect(302, server.url() + "/loop"));
    server.answer("/empty", Answer::reply(200));
    server.answer("/closed", Answer::close());
    server.answer("/big", Answer::reply(200, std::string(2000, 'x')));
    server.answer("/gzip", Answer::gzipped(200, "{\"count\":2}"));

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
        // Asked for as it is, the body came compressed anyway: it is not the
        // answer, whatever it would inflate to.
        {"gzip body", server.url() + "/gzip", false, INetworkRequest::Failed, ""},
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
    const auto compressible = [](const std::string& r) {
        return r.find("\r\nAccept-Encoding: identity\r\n") == std::string::npos;
    };
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), compressible), 0)
        << "every request asks for the body as it is";
}

// A compressed body that would inflate to 1 GiB, named where a small answer
// is expected (a version document, a registration reply) or where a large
// one is (a firmware image): what the requester holds stays within its cap.
TEST_F(NetworkRequesterTest, ACompressedBodyNeverGrowsPastTheCap)
{
    LoopbackServer server;
    server.answer("/bomb", Answer::gzipBomb(1ull << 30));
    const long long margin = 8ll << 20;
    for (const qint64 cap : {qint64(64 * 1024), qint64(16 * 1024 * 1024)}) {
        SCOPED_TRACE(cap);
        NetworkRequester requester;
        NetworkRequester::Options options;
        options.maxBodyBytes = cap;
        std::vector<Call> calls;
        ASSERT_TRUE(resetPeakResident());
        const long long before = peakResidentBytes();
        ASSERT_GT(before, 0);
        requester.get(
            QString::fromStdString(server.url() + "/bomb"),
            [&calls](QByteArray& body, INetworkRequest::NetworkError error) {
                calls.push_back({body.toStdString(), error});
            },
            options);
        settle(calls, 1);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].error, INetworkRequest::Failed);
        EXPECT_LE(peakResidentBytes() - before, cap + margin);
    }
}

// A server that sends a byte now and then never stalls the transfer, yet
// every request ends at the deadline, a POST (a registration) as a GET.
TEST_F(NetworkRequesterTest, ADrippingAnswerEndsAtTheDeadline)
{
    LoopbackServer server;
    server.answer("/drip", Answer::dripping(std::string(1000, 'x'), 100ms));
    const auto deadline = 2s;
    NetworkRequester requester(30s, 16 * 1024 * 1024, deadline);
    std::vector<Call> got;
    std::vector<Call> posted;
    const auto started = std::chrono::steady_clock::now();
    requester.get(server.url() + "/drip", [&got](const std::string& body, INetworkRequest::NetworkError error) {
        got.push_back({body, error});
    });
    requester.post(server.url() + "/drip", "{\"email\":\"ann@example.org\"}",
                   [&posted](const std::string& body, INetworkRequest::NetworkError error) {
                       posted.push_back({body, error});
                   });
    EXPECT_TRUE(eventually([&] { return got.size() + posted.size() >= 2; }, 2 * deadline));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_GE(elapsed, deadline);
    for (const std::vector<Call>* calls : {&got, &posted}) {
        ASSERT_EQ(calls->size(), 1u);
        EXPECT_EQ(calls->front().error, INetworkRequest::Failed);
        EXPECT_TRUE(calls->front().body.empty());
    }
}

// Over a real TLS server whose throw-away certificate only this requester
// trusts: a redirect may lead from http to https and between https URLs, but
// never from https to http, where a GET's query or a POST's body would go
// out in clear text.
TEST_F(NetworkRequesterTest, NoRedirectLeadsFromHttpsToHttp)
{
    if (!QSslSocket::supportsSsl())
        GTEST_FAIL() << "Qt finds no TLS library";
    LoopbackServer secure(LoopbackServer::Scheme::Https);
    LoopbackServer plain;
    const QList<QSslCertificate> trusted = QSslCertificate::fromData(secure.certificate(), QSsl::Pem);
    ASSERT_EQ(trusted.size(), 1);
    secure.answer("/target", Answer::reply(200, "secure"));
    secure.answer("/to-https", Answer::redirect(302, secure.url() + "/target"));
    secure.answer("/to-http", Answer::redirect(302, plain.url() + "/target"));
    secure.answer("/post-to-http", Answer::redirect(307, plain.url() + "/target"));
    secure.answer("/via-https-to-http", Answer::redirect(302, secure.url() + "/to-http"));
    plain.answer("/target", Answer::reply(200, "clear"));
    plain.answer("/up", Answer::redirect(302, secure.url() + "/target"));
    plain.answer("/up-and-down", Answer::redirect(302, secure.url() + "/to-http"));

    const struct {
        const char* name;
        std::string url;
        bool post;
        INetworkRequest::NetworkError error;
        std::string body;
    } rows[] = {
        {"https", secure.url() + "/target", false, INetworkRequest::NoError, "secure"},
        {"https to https", secure.url() + "/to-https", false, INetworkRequest::NoError, "secure"},
        {"http to https", plain.url() + "/up", false, INetworkRequest::NoError, "secure"},
        {"GET https to http", secure.url() + "/to-http", false, INetworkRequest::Failed, ""},
        // A 307 would send the body again, to the http URL.
        {"POST https to http", secure.url() + "/post-to-http", true, INetworkRequest::Failed, ""},
        {"https to https to http", secure.url() + "/via-https-to-http", false, INetworkRequest::Failed, ""},
        {"http to https to http", plain.url() + "/up-and-down", false, INetworkRequest::Failed, ""},
    };
    NetworkRequester requester;
    requester.setCaCertificatesForTesting(trusted);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Call> calls;
        auto record = [&calls](const std::string& body, INetworkRequest::NetworkError error) {
            calls.push_back({body, error});
        };
        if (row.post)
            requester.post(row.url, "{\"email\":\"ann@example.org\"}", record);
        else
            requester.get(row.url, record);
        settle(calls, 1);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].error, row.error);
        EXPECT_EQ(calls[0].body, row.body);
    }
    // Nothing reached the plain server from a chain that had been on https.
    EXPECT_EQ(plain.targets(), (std::vector<std::string>{"/up", "/up-and-down"}));

    // The certificate is trusted only where it is handed over.
    NetworkRequester stranger;
    std::vector<Call> calls;
    stranger.get(secure.url() + "/target", [&calls](const std::string& body, INetworkRequest::NetworkError error) {
        calls.push_back({body, error});
    });
    settle(calls, 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].error, INetworkRequest::Failed);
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

// Documents from outside with a number that RFC 8259 refuses, in a member
// that is read and in one that is not: each of the three readers refuses the
// whole document, as for any other JSON fault. The same documents with a
// number in the grammar are read; so are texts that merely look like such
// numbers.
TEST(JsonFields, NumbersOutsideTheGrammarRefuseTheDocument)
{
    const auto info = [](const QByteArray& text) {
        vav::FirmwareVersion version;
        const QJsonObject object = parseBootloaderInfo(text);
        return bootloaderInfoVersion(object, version) || !bootloaderInfoMacAddress(object).isEmpty();
    };
    const auto versionDocument = [](const QByteArray& text) {
        vav::FirmwareVersion version;
        QString link;
        return readRevDVersion(text, version, link);
    };
    const auto registration = [](const QByteArray& text) {
        bool registered = false;
        return readRegistrationReply(text, registered);
    };
    const struct {
        const char* name;
        const char* text; // %1 stands for the number
        std::function<bool(const QByteArray&)> read;
    } documents[] = {
        {"INFO.TXT, read member",
         R"({"application":{"version":{"major":1,"minor":5,"patch":%1,"hardware_revision":2}}})", info},
        {"INFO.TXT, other member", R"({"hardware":{"mac_address":"a"},"x":[%1]})", info},
        {"version document, read member",
         R"({"data":{"firmware":{"revD":{"currentVersion":"1.7.0","downloadLink":"https://x/y","n":%1}}}})",
         versionDocument},
        {"version document, other member", R"({"n":%1,"data":{"firmware":{"revD":{"currentVersion":"1.7.0"}}}})",
         versionDocument},
        {"registration reply, read member", R"({"count":%1})", registration},
        {"registration reply, other member", R"({"x":{"y":%1},"count":2})", registration},
    };
    const char* const refused[] = {"01", "-01", "00", "1.", "1.e2", "-.5", "1e", "1.5.2", "--1", "1e+-2"};
    const char* const read[] = {"0", "-0", "7", "10", "1.5", "-0.5", "1e2", "1E+2", "0.25e-1", "9007199254740993"};
    for (const auto& document : documents) {
        SCOPED_TRACE(document.name);
        for (const char* number : refused) {
            const QByteArray text = QString::fromLatin1(document.text).arg(QLatin1String(number)).toUtf8();
            EXPECT_FALSE(document.read(text)) << text.constData();
        }
        for (const char* number : read) {
            const QByteArray text = QString::fromLatin1(document.text).arg(QLatin1String(number)).toUtf8();
            EXPECT_TRUE(document.read(text)) << text.constData();
        }
    }

    // Strings are skipped whole, escaped quotes and a final backslash included.
    const QJsonObject texts = parseJsonObject(R"({"a\"01":"1.","b":"\\","c":"-.5 \" 00","n":-1.5e3})");
    EXPECT_EQ(texts.value(QStringLiteral("a\"01")).toString(), QStringLiteral("1."));
    EXPECT_EQ(texts.value(QStringLiteral("b")).toString(), QStringLiteral("\\"));
    EXPECT_EQ(texts.value(QStringLiteral("n")).toDouble(), -1500.0);
    // A number split over two lines of "INFO.TXT" is one number once joined.
    EXPECT_FALSE(info("{\"hardware\":{\"mac_address\":\"a\"},\"x\":0\r\n1}"));
}

} // namespace
