// Device registration against a real loopback HTTP server: the service's
// answers as registration states and signals, the exact requests, the refusal
// before sending, and the built-in hosts.

#include "services/VavIdNetworkCommunicator.h"
#include "services/VavIdState.h"
#include "tests/bridge/support/QtTestApp.h"
#include "tests/services/CoreTestApp.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/ScopedEnv.h"
#include "tests/services/HeapInUse.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using bridgetest::eventually;
using vavtest::LoopbackServer;
using vavtest::ScopedEnv;
using Answer = vavtest::LoopbackServer::Answer;
using State = QmlVavIdConstants::RegistrationState;
using namespace std::chrono_literals;

namespace {

// On the wire the address is written lowest byte first: 0x00C0FFEE0001 becomes 0100EEFFC000, and
// kMac + 1 becomes 0200EEFFC000.
constexpr std::uint64_t kMac = 0x00C0FFEE0001;
// Expected unescaped in the query of a GET, and as the appToken member in the body of a POST.
const char kToken[] = "k3Tz-Qm9?b7Rw2Lx8v4c!Np-5jY6fUeG";

// The states a spy saw, in order.
std::vector<State> statesOf(const QSignalSpy& spy, std::uint64_t mac)
{
    // The signal carries the address first and the state second. Filtering by address lets one spy
    // follow several armbands whose signals interleave.
    std::vector<State> out;
    for (const QList<QVariant>& args : spy) {
        if (args.at(0).value<uint64_t>() == mac)
            out.push_back(args.at(1).value<State>());
    }
    return out;
}

// Records the URLs and bodies asked for; never answers.
class RecordingRequest : public INetworkRequest {
public:
    // The callback is dropped, so callers may pass nullptr for it and only the URL matters.
    void get(const std::string& url, std::function<void(const std::string&, NetworkError)>) override { urls.push_back(url); }
    void post(const std::string& url, const std::string&, std::function<void(const std::string&, NetworkError)>) override
    {
        urls.push_back(url);
    }
    std::vector<std::string> urls;
};

// Signals and network answers are delivered through Qt's event loop, so each test calls
// coreTestApp() before it makes any state or server.
class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override { coreTestApp(); }
};

TEST_F(RegistrationTest, QueryAnswersBecomeStates)
{
    LoopbackServer server;
    // Set before a VavIdState is made, so that its requests go to the loopback server and not to a
    // built-in host.
    ScopedEnv base("VAV_CONNECT_SERVICES_URL", server.url().c_str());
    // The wrapper adds 20 bytes to the 65536 of padding, which puts the body at 65556, just over
    // the limit. It is valid JSON with a count of 1, so only its size can make the query fail.
    std::string big = "{\"count\":1,\"pad\":\"" + std::string(64 * 1024, 'x') + "\"}";
    // A count that is present but not a number reads as not registered, while a missing count is a
    // failure. Of a repeated member the last one counts. The 500 row carries a good count, which
    // shows that the status is judged before the body.
    const struct {
        const char* name;
        Answer answer;
        State state;
        // A failure the service answered, rather than one that never reached it.
        bool answeredFailure;
    } rows[] = {
        {"count 0", Answer::reply(200, "{\"count\":0}"), State::NotRegistered, false},
        {"count 2", Answer::reply(200, "{\"count\":2}"), State::Registered, false},
        {"count as text", Answer::reply(200, "{\"count\":\"2\"}"), State::NotRegistered, false},
        {"a repeated member", Answer::reply(200, R"({"count":{"":{}},"count":2})"), State::Registered, false},
        {"no count", Answer::reply(200, "{}"), State::RequestFailed, true},
        {"not JSON", Answer::reply(200, "<html>hello</html>"), State::RequestFailed, true},
        {"500", Answer::reply(500, "{\"count\":2}"), State::RequestFailed, true},
        {"over 64 KiB", Answer::reply(200, big), State::RequestFailed, true},
        {"closed without an answer", Answer::close(), State::RequestFailed, false},
    };
    std::uint64_t mac = kMac;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new address for each row keeps the states of one row apart from those of the next.
        ++mac;
        server.answer("/v2/devices", row.answer);
        VavIdState state;
        QSignalSpy spy(&state, &VavIdState::registrationStateChanged);
        EXPECT_EQ(state.registrationState(mac), State::Unknown);
        EXPECT_EQ(spy.count(), 0) << "asking about an unknown armband announces nothing";
        state.checkIsRegistered(mac);
        // Checking is set before checkIsRegistered() returns. The answer can come only once
        // eventually() lets the event loop run.
        EXPECT_EQ(state.registrationState(mac), State::Checking);
        EXPECT_TRUE(eventually([&] { return spy.count() == 2; }, 20s));
        EXPECT_EQ(statesOf(spy, mac), (std::vector<State>{State::Checking, row.state}));
        EXPECT_EQ(state.registrationState(mac), row.state);
        // Tells a service that answered badly from one that gave no answer: the closed connection
        // ends in RequestFailed too, but with false here.
        EXPECT_EQ(state.failureAnsweredByService(mac), row.answeredFailure);
        // The same answer again changes nothing, so nothing is announced.
        state.checkIsRegistered(mac);
        // The second query passes through Checking and ends in a state once more, which takes the
        // count from 2 to 4.
        EXPECT_TRUE(eventually([&] { return spy.count() == 4; }, 20s));
        // The condition is never true, so this keeps waiting for the full 100 ms and gives a stray
        // fifth signal time to arrive.
        eventually([] { return false; }, 100ms);
        EXPECT_EQ(spy.count(), 4);
    }
}

// Asked about at every connection of an armband: a member repeated in the
// answer must not cost memory each time.
TEST(RegistrationReply, ARepeatedMemberLeaksNothing)
{
    const QByteArray reply = R"({"count":{"":{}},"count":2})";
    bool registered = false;
    // Called once outside the measurement, to check the result and to have any one-time allocation
    // done before the heap is watched.
    ASSERT_TRUE(readRegistrationReply(reply, registered));
    EXPECT_TRUE(registered);
    // The bound is 262144 bytes over 20000 runs, about 13 bytes a run, so even a small block lost
    // at each call goes over it.
    EXPECT_LT(vavtest::heapGrowth(20000, [&] { readRegistrationReply(reply, registered); }), 256 * 1024);
}

TEST_F(RegistrationTest, TheRequestsAsTheServiceReadsThem)
{
    LoopbackServer server;
    // The base ends in "/" here, and the request lines below still show a single slash before v2.
    ScopedEnv base("VAV_CONNECT_SERVICES_URL", (server.url() + "/").c_str());
    server.answer("/v2/devices", Answer::reply(200, "{\"count\":0}"));
    VavIdState state;
    QSignalSpy spy(&state, &VavIdState::registrationStateChanged);
    state.checkIsRegistered(kMac);
    // Each request is waited for before the next is sent, which fixes the order in which the
    // server lists them and so the indexes used below.
    ASSERT_TRUE(eventually([&] { return statesOf(spy, kMac).size() == 2; }, 20s));
    state.registerVav(kMac, QStringLiteral("ann@example.org"), QStringLiteral("Ann's Vav"), true);
    ASSERT_TRUE(eventually([&] { return statesOf(spy, kMac).size() == 4; }, 20s));
    state.registerVav(kMac + 1, QStringLiteral("bo@example.org"), QString::fromUtf8("B\xC3\xB6's"), false);
    ASSERT_TRUE(eventually([&] { return statesOf(spy, kMac + 1).size() == 2; }, 20s));
    // An ASSERT, because the lines below index the three requests.
    ASSERT_EQ(server.requests().size(), 3u);

    // Kept in a local because the rows below hold references to its strings. A reference into a
    // temporary would dangle.
    const std::vector<std::string> requests = server.requests();
    EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")),
              std::string("GET /v2/devices?macAddress=0100EEFFC000&appToken=") + kToken + " HTTP/1.1");
    // The last argument of registerVav() decides mailingLists: true sends the text "marketing",
    // false sends a JSON false rather than an empty text. isProvidingUsageData is false in both
    // cases.
    const struct {
        const std::string& request;
        QJsonObject body;
    } posts[] = {
        {requests[1],
         {{"appToken", kToken},
          {"email", "ann@example.org"},
          {"macAddress", "0100EEFFC000"},
          {"deviceName", "Ann's Vav"},
          {"isProvidingUsageData", false},
          {"mailingLists", "marketing"}}},
        {requests[2],
         {{"appToken", kToken},
          {"email", "bo@example.org"},
          {"macAddress", "0200EEFFC000"},
          {"deviceName", QString::fromUtf8("B\xC3\xB6's")},
          {"isProvidingUsageData", false},
          {"mailingLists", false}}},
    };
    for (const auto& post : posts) {
        // rfind() with position 0 can match only at the start, so this is a "starts with" test.
        EXPECT_EQ(post.request.rfind("POST /v2/devices HTTP/1.1\r\n", 0), 0u) << post.request;
        EXPECT_NE(post.request.find("Content-Type: application/json\r\n"), std::string::npos);
        const std::string body = vavtest::bodyOf(post.request);
        // Compared as parsed objects, so the order of the members is free, but a missing, extra or
        // differently typed one fails.
        EXPECT_EQ(QJsonDocument::fromJson(QByteArray::fromStdString(body)).object(), post.body) << body;
    }
    EXPECT_EQ(statesOf(spy, kMac),
              (std::vector<State>{State::Checking, State::NotRegistered, State::Registering, State::Registered}));
    EXPECT_EQ(statesOf(spy, kMac + 1), (std::vector<State>{State::Registering, State::Registered}));
}

// Two armbands registered back to back: both registrations reach the service
// and both end, though they go to one URL at once.
TEST_F(RegistrationTest, TwoArmbandsRegisteredAtOnceBothEnd)
{
    LoopbackServer server;
    ScopedEnv base("VAV_CONNECT_SERVICES_URL", (server.url() + "/").c_str());
    // An empty object is enough for a registration to succeed, although a query answered this way
    // fails for want of a count.
    server.answer("/v2/devices", Answer::reply(200, "{}"));
    VavIdState state;
    QSignalSpy spy(&state, &VavIdState::registrationStateChanged);
    state.registerVav(kMac, QStringLiteral("ann@example.org"), QStringLiteral("A"), false);
    // Sent before the event loop has run again, so the first registration is still open when the
    // second begins.
    state.registerVav(kMac + 1, QStringLiteral("bo@example.org"), QStringLiteral("B"), false);
    // Counted for each address apart, because the two answers may come in either order.
    EXPECT_TRUE(eventually([&] { return statesOf(spy, kMac).size() == 2 && statesOf(spy, kMac + 1).size() == 2; }, 20s));
    for (const std::uint64_t mac : {kMac, kMac + 1})
        EXPECT_EQ(statesOf(spy, mac), (std::vector<State>{State::Registering, State::Registered})) << mac;
    // Neither request was dropped or merged with the other for having the same URL.
    EXPECT_EQ(server.requests().size(), 2u);
}

// A service that answers a byte now and then keeps no armband "Checking" or
// "Registering" past the deadline.
TEST_F(RegistrationTest, ADrippingServiceEndsTheRequestAtTheDeadline)
{
    LoopbackServer server;
    ScopedEnv base("VAV_CONNECT_SERVICES_URL", server.url().c_str());
    // The body is 11 bytes of JSON and 1000 spaces. At a byte every 100 ms it would take about 101
    // seconds, far past the deadline. Data keeps arriving all along, so a limit on idle time alone
    // would not end it.
    server.answer("/v2/devices", Answer::dripping("{\"count\":2}" + std::string(1000, ' '), 100ms));
    const auto deadline = 2s;
    VavIdState state(deadline);
    QSignalSpy spy(&state, &VavIdState::registrationStateChanged);
    state.checkIsRegistered(kMac);
    state.registerVav(kMac + 1, QStringLiteral("ann@example.org"), QStringLiteral("Ann's Vav"), false);
    // Four signals are two for each armband, the start and the failure. The wait is twice the
    // deadline, so a request that outlives its limit by much fails the test.
    EXPECT_TRUE(eventually([&] { return spy.count() == 4; }, 2 * deadline));
    EXPECT_EQ(statesOf(spy, kMac), (std::vector<State>{State::Checking, State::RequestFailed}));
    EXPECT_EQ(statesOf(spy, kMac + 1), (std::vector<State>{State::Registering, State::RequestFailed}));
}

TEST_F(RegistrationTest, ARecordWithoutEmailOrMacIsRefusedBeforeSending)
{
    LoopbackServer server;
    ScopedEnv base("VAV_CONNECT_SERVICES_URL", server.url().c_str());
    // A request that did get through would end in RequestFailed too, so the states alone cannot
    // show a refusal. The request count at the end does.
    server.answer("/v2/devices", Answer::reply(500));
    VavIdState state;
    QSignalSpy spy(&state, &VavIdState::registrationStateChanged);
    state.registerVav(kMac, QString(), QStringLiteral("name"), true);
    // Checked without waiting: a refused record still announces Registering, and both signals are
    // out before registerVav() returns.
    EXPECT_EQ(statesOf(spy, kMac), (std::vector<State>{State::Registering, State::RequestFailed}));
    // An address of 0 counts as missing, though its states are still announced under 0.
    state.registerVav(0, QStringLiteral("ann@example.org"), QStringLiteral("name"), true);
    EXPECT_EQ(statesOf(spy, 0), (std::vector<State>{State::Registering, State::RequestFailed}));
    // A request that is sent and fails ends the same way, later.
    state.registerVav(kMac + 1, QStringLiteral("ann@example.org"), QStringLiteral("name"), false);
    EXPECT_TRUE(eventually([&] { return statesOf(spy, kMac + 1).size() == 2; }, 20s));
    EXPECT_EQ(statesOf(spy, kMac + 1), (std::vector<State>{State::Registering, State::RequestFailed}));
    // The one request is that of kMac + 1. The two refused records never reached the server.
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(RegistrationTest, BuiltInHostsAndTheStagingSwitch)
{
    // With no services base in the environment, the built-in hosts are used.
    ScopedEnv base("VAV_CONNECT_SERVICES_URL", nullptr);
    for (const bool staging : {false, true}) {
        SCOPED_TRACE(staging ? "staging" : "production");
        RecordingRequest recorder;
        VavIdNetworkCommunicator communicator(&recorder, staging);
        // The nullptr callback is fine here because the recorder never calls it.
        communicator.isRegistered(kMac, nullptr);
        VavRegistration record;
        record.email = QStringLiteral("ann@example.org");
        record.macAddress = kMac;
        communicator.registerVav(record, nullptr);
        const std::string host = staging ? "https://devices.staging.vez-urezora.invalid/"
                                         : "https://devices.vez-urezora.invalid/";
        // Both calls share one path on the chosen host. The query puts the address and token in
        // the URL, while the registration leaves them out of it.
        EXPECT_EQ(recorder.urls, (std::vector<std::string>{
                                     host + "v2/devices?macAddress=0100EEFFC000&appToken=" + kToken,
                                     host + "v2/devices"}));
    }
    {
        // Set but empty still turns staging on: what counts is that the variable exists, not what
        // it holds.
        ScopedEnv on("VAV_CONNECT_CHECK_VAV_ID_ON_STAGING", "");
        VavIdState state;
        EXPECT_EQ(state.communicator().baseUrl(), QStringLiteral("https://devices.staging.vez-urezora.invalid/"));
    }
    {
        ScopedEnv off("VAV_CONNECT_CHECK_VAV_ID_ON_STAGING", nullptr);
        VavIdState state;
        EXPECT_EQ(state.communicator().baseUrl(), QStringLiteral("https://devices.vez-urezora.invalid/"));
        // Nothing is looked up: the placeholder host fails at once, from the event loop.
        QSignalSpy spy(&state, &VavIdState::registrationStateChanged);
        state.checkIsRegistered(kMac);
        // The two signals are Checking and then the failure, so even a host that fails at once
        // goes through the usual states.
        EXPECT_TRUE(eventually([&] { return spy.count() == 2; }, 20s));
        EXPECT_EQ(state.registrationState(kMac), State::RequestFailed);
    }
    // The services base replaces the whole base, whatever the staging switch;
    // its own "/" is never doubled.
    for (const char* url : {"https://127.0.0.1:8443", "https://127.0.0.1:8443/"}) {
        ScopedEnv services("VAV_CONNECT_SERVICES_URL", url);
        RecordingRequest recorder;
        // Staging is asked for here, to show that the services base wins over it.
        VavIdNetworkCommunicator communicator(&recorder, true);
        EXPECT_EQ(communicator.baseUrl(), QStringLiteral("https://127.0.0.1:8443/"));
    }
}

} // namespace
