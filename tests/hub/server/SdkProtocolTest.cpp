// The SDK protocol with no sockets and no hub: a fake endpoint records what
// each connection is sent, and hub commands record the calls made for fake
// armband handles.

#include "hub/Event.h"
#include "hub/server/SdkProtocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace zizidu;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using zizidu_server::ConnectionHandle;
using zizidu_server::Delivery;

namespace {

// Makes a handle out of a number, so no real armband is needed: 1 gives 0x100, 2 gives 0x200. It
// points at nothing and must not be dereferenced; the fakes use it as a map key.
zizidu_vav_t fakeVav(std::uintptr_t n)
{
    return reinterpret_cast<zizidu_vav_t>(n * 0x100);
}

// One recorded send. The delivery class is kept beside the text so that a test can check both.
struct Sent {
    std::string text;
    Delivery delivery;
};

// Stands in for the network. `connections` holds one owner object per client name, and `sent`
// collects what went to each name in order. The protocol hands back handles rather than names, so
// nameOf finds the name by ownership. Tests that run several cases assign a fresh FakeEndpoint,
// which empties the fields while the object the protocol sends through stays the same.
class FakeEndpoint : public zizidu_server::IEndpoint {
public:
    void send(const ConnectionHandle& connection, const std::string& text, Delivery delivery) override
    {
        // The throw comes before anything is recorded, so a failed send leaves no trace in `sent`.
        // With failingSends at 1, the next send throws and the one after it is recorded.
        if (failingSends > 0) {
            --failingSends;
            throw std::runtime_error("the hand-off failed");
        }
        sent[nameOf(connection)].push_back({text, delivery});
    }
    std::size_t connectionCount() const override { return connections.size(); }

    std::string nameOf(const ConnectionHandle& connection) const
    {
        // Two handles have the same owner when neither orders before the other. A handle whose
        // entry has been erased matches nothing and comes out as "?".
        for (const auto& [name, owner] : connections) {
            if (!owner.owner_before(connection) && !connection.owner_before(owner))
                return name;
        }
        return "?";
    }

    std::map<std::string, std::shared_ptr<int>> connections;
    std::map<std::string, std::vector<Sent>> sent;
    // Sends that throw before the next one succeeds.
    int failingSends = 0;
};

// The protocol with its fakes.
class ProtocolFixture : public ::testing::Test {
protected:
    ProtocolFixture() { makeProtocol(); }

    // Puts a new protocol on the same endpoint object. Tests that loop over cases call it after
    // resetting the endpoint, so that armband indices, policies and cached events do not pass from
    // one case to the next. The maps, hubCalls and callbackLog are left as they are.
    void makeProtocol()
    {
        // The commands capture the fixture and look things up when called, so a later change to
        // `names` or `unlockPoses` takes effect without a new protocol.
        zizidu_server::HubCommands hub;
        hub.vibrate = [this](zizidu_vav_t v, std::uint32_t t) { record("vibrate", v, t); };
        hub.requestRssi = [this](zizidu_vav_t v) { record("requestRssi", v); };
        hub.requestBatteryLevel = [this](zizidu_vav_t v) { record("requestBatteryLevel", v); };
        hub.unlock = [this](zizidu_vav_t v, std::uint32_t t) { record("unlock", v, t); };
        hub.lock = [this](zizidu_vav_t v) { record("lock", v); };
        hub.notifyUserAction = [this](zizidu_vav_t v, std::uint32_t t) { record("notifyUserAction", v, t); };
        // An armband without an entry answers 0xFFFF; a test that needs a particular unlock pose
        // must fill in unlockPoses first.
        hub.unlockPose = [this](zizidu_vav_t v) {
            const auto it = unlockPoses.find(v);
            return it == unlockPoses.end() ? 0xFFFFu : it->second;
        };
        // Indexing with a handle that was never registered adds an entry with an empty name, and
        // below with address 0, rather than failing.
        hub.name = [this](zizidu_vav_t v) { return names[v]; };
        hub.macAddress = [this](zizidu_vav_t v) { return macs[v]; };
        protocol = std::make_unique<zizidu_server::SdkProtocol>(endpoint, std::move(hub));
    }

    // A fake armband: its handle, address and name, as the hub would give them.
    zizidu_vav_t armband(std::uintptr_t n, std::uint64_t mac, const std::string& name)
    {
        // Registering a handle again overwrites its address and name. That is how a test lets an
        // old handle stand for another armband.
        const zizidu_vav_t vav = fakeVav(n);
        macs[vav] = mac;
        names[vav] = name;
        return vav;
    }

    ConnectionHandle handle(const std::string& name)
    {
        // The first use of a name creates its connection, so the endpoint tracks the client even
        // before onClientOpen is called. Later calls return the same owner.
        auto& owner = endpoint.connections[name];
        if (!owner)
            owner = std::make_shared<int>(0);
        return owner;
    }
    void open(const std::string& name, const std::string& resource = "/vav/3")
    {
        protocol->onClientOpen(handle(name), resource);
    }
    void close(const std::string& name, const std::string& resource = "/vav/3")
    {
        // The handle must be taken first: asking for it after the erase would create a new owner,
        // which the protocol has never seen. The erase comes before onClientClose, so by then
        // connectionCount() no longer includes this client.
        const ConnectionHandle connection = handle(name);
        endpoint.connections.erase(name);
        protocol->onClientClose(connection, resource);
    }
    void say(const std::string& name, const std::string& message)
    {
        protocol->handleClientMessage(handle(name), message);
    }
    void event(const zizidu::Event& e) { protocol->broadcastEvent(e); }

    std::vector<std::string> textsTo(const std::string& name) const
    {
        std::vector<std::string> texts;
        // Uses find, since this method is const and a client that was sent nothing should simply
        // give an empty list.
        const auto it = endpoint.sent.find(name);
        if (it != endpoint.sent.end()) {
            for (const Sent& s : it->second)
                texts.push_back(s.text);
        }
        return texts;
    }
    // The "type" values of the events sent to `name`, in order.
    std::vector<std::string> eventTypesTo(const std::string& name) const
    {
        std::vector<std::string> types;
        for (const std::string& text : textsTo(name)) {
            const auto at = text.find("\"type\":\"");
            // Acknowledgements carry no "type" member, so they are passed over and only events are
            // listed.
            if (at == std::string::npos)
                continue;
            // 8 is the length of the searched text including the value's opening quote, so
            // "type":"pose" yields pose.
            const auto start = at + 8;
            types.push_back(text.substr(start, text.find('"', start) - start));
        }
        return types;
    }
    // Clears the records only. Connections, policies, EMG requests, lock states and armband
    // indices stay, so a test can set the scene, call this and check just what follows.
    void forget()
    {
        endpoint.sent.clear();
        hubCalls.clear();
    }

    // Writes a call as text, such as "vibrate(A,0)" or "lock(A)". The default of -1 means no
    // argument, which keeps an argument of 0 visible. The name is the one the handle has at the
    // time of the call.
    void record(const char* call, zizidu_vav_t vav, long argument = -1)
    {
        std::string text = std::string(call) + "(" + names[vav];
        if (argument >= 0)
            text += "," + std::to_string(argument);
        hubCalls.push_back(text + ")");
    }

    // Declared before the protocol and so destroyed after it: the protocol must not outlive the
    // endpoint it sends through.
    FakeEndpoint endpoint;
    std::unique_ptr<zizidu_server::SdkProtocol> protocol;
    std::vector<std::string> hubCalls;
    std::map<zizidu_vav_t, std::uint64_t> macs;
    std::map<zizidu_vav_t, std::string> names;
    std::map<zizidu_vav_t, std::uint32_t> unlockPoses;
};

using Texts = std::vector<std::string>;

const vav::FirmwareVersion kFirmware{1, 5, 111, 7};
// Replies are compared as whole strings, so the order of members and the absence of spaces are
// part of what is checked.
const std::string kEmgOk = R"(["acknowledgement",{"command":"set_stream_emg","result":"success"}])";
const std::string kEmgFail = R"(["acknowledgement",{"command":"set_stream_emg","result":"fail"}])";
const std::string kPolicyOk = R"(["acknowledgement",{"command":"set_locking_policy","result":"success"}])";
const std::string kPolicyFail = R"(["acknowledgement",{"command":"set_locking_policy","result":"fail"}])";

// Wraps members in the message form: "command":"lock","vav":0 becomes
// ["command",{"command":"lock","vav":0}]. The text is not checked, so tests can pass members that
// are wrong on purpose.
std::string command(const std::string& members)
{
    return R"(["command",{)" + members + "}]";
}

class SdkProtocolTest : public ProtocolFixture {
protected:
    // Armbands A (index 0) and B (index 1), paired, and one client "c".
    void twoArmbandsAndAClient()
    {
        // The order of the paired events decides the indices, so A must be announced before B.
        // Opening "c" replays both pairings to it; the final forget() drops them, and tests start
        // with empty records.
        a = armband(1, 0x00C0FFEE0001, "A");
        b = armband(2, 0x00C0FFEE0002, "B");
        event(Event::paired(1, a, kFirmware));
        event(Event::paired(2, b, kFirmware));
        open("c");
        forget();
    }

    // The three callbacks write to one log, so their order relative to each other can be checked.
    // forget() does not clear it.
    std::vector<std::string> callbackLog;
    // Callbacks are set only when a test asks for them, usually after its set-up, so that earlier
    // activity stays out of the log.
    void logCallbacks()
    {
        protocol->setClientCallback([this](const std::string& appId, bool connected) {
            callbackLog.push_back("client(" + appId + "," + (connected ? "true" : "false") + ")");
        });
        protocol->setActivityCallback([this] { callbackLog.push_back("activity"); });
        // The callback passes the handle alone, so the start and the end of a wish look the same
        // in the log; isEmgRequested tells them apart.
        protocol->setEmgWishCallback(
            [this](zizidu_vav_t vav) { callbackLog.push_back("emgWish(" + names[vav] + ")"); });
    }

    zizidu_vav_t a = nullptr;
    zizidu_vav_t b = nullptr;
};

TEST_F(SdkProtocolTest, CommandsBecomeHubCallsAndOnlyTwoAreAcknowledged)
{
    twoArmbandsAndAClient();
    // Fractions are cut toward zero, so 1.9 names index 1, yet -0.5 is refused although it would
    // cut to 0. 4294967296 is 2^32 and would wrap to 0 in 32 bits; it must not reach armband A. An
    // unusable index or type passes silently, except for the two acknowledged commands, which
    // answer "fail". The locking policy concerns the client, so its "vav" is not looked at: 99
    // still succeeds.
    const struct {
        std::string message;
        Texts hubCalls;
        Texts replies;
    } cases[] = {
        {command(R"("command":"vibrate","vav":0,"type":"short")"), {"vibrate(A,0)"}, {}},
        {command(R"("command":"vibrate","vav":0,"type":"medium")"), {"vibrate(A,1)"}, {}},
        {command(R"("command":"vibrate","vav":1,"type":"long")"), {"vibrate(B,2)"}, {}},
        {command(R"("command":"vibrate","vav":0,"type":"loud")"), {}, {}},
        {command(R"("command":"vibrate","vav":0,"type":1)"), {}, {}},
        {command(R"("command":"vibrate","vav":0)"), {}, {}},
        {command(R"("command":"request_rssi","vav":0)"), {"requestRssi(A)"}, {}},
        {command(R"("command":"request_battery_level","vav":1)"), {"requestBatteryLevel(B)"}, {}},
        {command(R"("command":"unlock","vav":0,"type":"timed")"), {"unlock(A,0)"}, {}},
        {command(R"("command":"unlock","vav":0,"type":"hold")"), {"unlock(A,1)"}, {}},
        {command(R"("command":"unlock","vav":0,"type":"forever")"), {}, {}},
        {command(R"("command":"unlock","vav":0)"), {}, {}},
        {command(R"("command":"lock","vav":0)"), {"lock(A)"}, {}},
        {command(R"("command":"notify_user_action","vav":1,"type":"single")"), {"notifyUserAction(B,0)"}, {}},
        {command(R"("command":"notify_user_action","vav":1,"type":"double")"), {}, {}},
        // Extra members are ignored; the index is truncated.
        {command(R"("command":"lock","vav":1.9,"extra":[1,{"x":null}])"), {"lock(B)"}, {}},
        {" [ \"command\" , { \"command\" : \"lock\" , \"vav\" : 0 } ] \n", {"lock(A)"}, {}},
        // Indices that name no armband, or are not indices at all.
        {command(R"("command":"lock","vav":2)"), {}, {}},
        {command(R"("command":"lock","vav":-1)"), {}, {}},
        {command(R"("command":"lock","vav":-0.5)"), {}, {}},
        {command(R"("command":"lock","vav":4294967296)"), {}, {}},
        {command(R"("command":"lock","vav":4294967296.5)"), {}, {}},
        {command(R"("command":"lock","vav":1e300)"), {}, {}},
        {command(R"("command":"lock","vav":-1e300)"), {}, {}},
        {command(R"("command":"lock","vav":"0")"), {}, {}},
        {command(R"("command":"lock","vav":null)"), {}, {}},
        {command(R"("command":"lock","vav":[0])"), {}, {}},
        {command(R"("command":"lock")"), {}, {}},
        {command(R"("command":"explode","vav":0)"), {}, {}},
        {command(R"("command":"Lock","vav":0)"), {}, {}},
        // The two acknowledged commands.
        {command(R"("command":"set_stream_emg","vav":0,"type":"enabled")"), {}, {kEmgOk}},
        {command(R"("command":"set_stream_emg","vav":0,"type":"enabled")"), {}, {kEmgOk}},
        {command(R"("command":"set_stream_emg","vav":0,"type":"disabled")"), {}, {kEmgOk}},
        {command(R"("command":"set_stream_emg","vav":1,"type":"disabled")"), {}, {kEmgOk}},
        {command(R"("command":"set_stream_emg","vav":7,"type":"enabled")"), {}, {kEmgFail}},
        {command(R"("command":"set_stream_emg","vav":-1,"type":"enabled")"), {}, {kEmgFail}},
        {command(R"("command":"set_stream_emg","vav":0,"type":"on")"), {}, {kEmgFail}},
        {command(R"("command":"set_stream_emg","vav":0,"type":true)"), {}, {kEmgFail}},
        {command(R"("command":"set_stream_emg","vav":0)"), {}, {kEmgFail}},
        {command(R"("command":"set_stream_emg","type":"enabled")"), {}, {kEmgFail}},
        {command(R"("command":"set_locking_policy","type":"standard")"), {}, {kPolicyOk}},
        {command(R"("command":"set_locking_policy","type":"none")"), {}, {kPolicyOk}},
        {command(R"("command":"set_locking_policy","vav":99,"type":"standard")"), {}, {kPolicyOk}},
        {command(R"("command":"set_locking_policy","type":"strict")"), {}, {kPolicyFail}},
        {command(R"("command":"set_locking_policy","type":1)"), {}, {kPolicyFail}},
        {command(R"("command":"set_locking_policy")"), {}, {kPolicyFail}},
    };
    // The cases share one protocol, so EMG requests and the policy carry over from row to row. The
    // repeated "enabled" row depends on this: asking again is a success too, as is disabling what
    // was never enabled.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        say("c", c.message);
        EXPECT_EQ(hubCalls, c.hubCalls);
        EXPECT_EQ(textsTo("c"), c.replies);
        forget();
    }
}

// Every rssi and battery answer goes to every client, so each client has
// only a few requests unanswered per armband and kind; the rest are ignored
// until an answer comes or the armband drops.
TEST_F(SdkProtocolTest, UnansweredRequestsAreLimitedPerClientArmbandAndKind)
{
    twoArmbandsAndAClient();
    open("d");
    // Both kinds go through the same steps. `answer` builds the event that settles a request of
    // that kind.
    const struct {
        const char* request;
        const char* call;
        Event (*answer)(zizidu_vav_t);
    } kinds[] = {
        {"request_rssi", "requestRssi", [](zizidu_vav_t v) { return Event::rssi(9, v, -60); }},
        {"request_battery_level", "requestBatteryLevel",
         [](zizidu_vav_t v) { return Event::batteryLevel(9, v, 80); }},
    };
    // Sends the same request `times` times in a row; what gets through shows up in hubCalls.
    const auto ask = [&](const std::string& client, const char* request, int vav, int times) {
        for (int i = 0; i < times; ++i)
            say(client, command(std::string(R"("command":")") + request + R"(","vav":)" + std::to_string(vav)));
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.request);
        const std::string onA = std::string(kind.call) + "(A)";
        const std::string onB = std::string(kind.call) + "(B)";
        const Texts twoOnA{onA, onA};
        forget();
        // Ten requests with no answer between them: two reach the hub and eight are dropped.
        ask("c", kind.request, 0, 10);
        EXPECT_EQ(hubCalls, twoOnA);
        // Another armband and another client have their own allowance.
        forget();
        ask("c", kind.request, 1, 3);
        ask("d", kind.request, 0, 3);
        // Three requests each, two of them passed on: "c" on B first, then "d" on A. That "c"
        // already has two open on A costs neither of them anything.
        EXPECT_EQ(hubCalls, (Texts{onB, onB, onA, onA}));
        // An answer settles the oldest request, "c"'s first on A.
        forget();
        event(kind.answer(a));
        // On A, two requests from "c" and two from "d" were open, in that order. The one answer
        // frees a place for "c", so one of its three passes, while "d" still has two open and gets
        // none through.
        ask("c", kind.request, 0, 3);
        ask("d", kind.request, 0, 3);
        EXPECT_EQ(hubCalls, Texts{onA});
        // A drop of the link settles them all.
        forget();
        event(Event::disconnected(10, a));
        ask("c", kind.request, 0, 3);
        EXPECT_EQ(hubCalls, twoOnA);
        // Settles what is still open on both armbands, so the next kind starts with nothing
        // unanswered.
        event(Event::disconnected(11, a));
        event(Event::disconnected(11, b));
    }
}

// An armband that answers at once settles each request as it comes: the
// in-flight bound never holds such a flood back, so each client's requests
// per armband and kind are bounded in rate as well, and past the bound only
// that client's are ignored.
TEST_F(SdkProtocolTest, RequestsAnsweredAtOnceAreBoundedInRatePerClient)
{
    using Protocol = zizidu_server::SdkProtocol;
    twoArmbandsAndAClient();
    open("d");
    const struct {
        const char* request;
        const char* call;
        Event (*answer)(zizidu_vav_t);
    } kinds[] = {
        {"request_rssi", "requestRssi", [](zizidu_vav_t v) { return Event::rssi(9, v, -60); }},
        {"request_battery_level", "requestBatteryLevel",
         [](zizidu_vav_t v) { return Event::batteryLevel(9, v, 80); }},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.request);
        const auto request = [&](int vav) {
            return command(std::string(R"("command":")") + kind.request + R"(","vav":)" + std::to_string(vav));
        };
        forget();
        const auto start = std::chrono::steady_clock::now();
        // Each request is answered before the next, so none is left open and the in-flight limit
        // stays out of play; what holds the flood back is the rate limit alone.
        for (int i = 0; i < 2000; ++i) {
            say("c", request(0));
            event(kind.answer(a));
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto forwarded = double(hubCalls.size());
        // The burst must get through in full. Above it, the budget grows with the time the loop
        // really took, so the upper bound uses the measured seconds and a slow machine does not
        // fail the test. The extra 1 allows for rounding at the edges.
        EXPECT_GE(forwarded, Protocol::kRequestBurst);
        EXPECT_LE(forwarded, Protocol::kRequestBurst + Protocol::kRequestsPerSecond * seconds + 1);

        // The other client, and the other armband, have their own budget.
        forget();
        say("d", request(0));
        say("c", request(1));
        const std::string onA = std::string(kind.call) + "(A)";
        const std::string onB = std::string(kind.call) + "(B)";
        EXPECT_EQ(hubCalls, (Texts{onA, onB}));
        // Answers both requests, so that later refusals or passes cannot come from the in-flight
        // limit.
        event(kind.answer(a));
        event(kind.answer(b));

        // The budget fills up again with time.
        std::this_thread::sleep_for(std::chrono::duration<double>(2.0 / Protocol::kRequestsPerSecond));
        // The sleep lasts as long as two requests take to be refilled, which leaves a margin over
        // the single one asked for next.
        forget();
        say("c", request(0));
        EXPECT_EQ(hubCalls, Texts{onA});
        event(kind.answer(a));
    }
}

// With no armband known, even index 0 is out of range: plain commands vanish without an answer,
// while the EMG command still reports its failure.
TEST_F(SdkProtocolTest, CommandsBeforeAnyArmbandDoNothing)
{
    open("c");
    say("c", command(R"("command":"lock","vav":0)"));
    say("c", command(R"("command":"vibrate","vav":0,"type":"short")"));
    EXPECT_THAT(hubCalls, IsEmpty());
    EXPECT_THAT(textsTo("c"), IsEmpty());
    say("c", command(R"("command":"set_stream_emg","vav":0,"type":"enabled")"));
    EXPECT_THAT(textsTo("c"), ElementsAre(kEmgFail));
}

TEST_F(SdkProtocolTest, MalformedHugeAndDeepMessagesAreIgnoredWithoutAnAnswer)
{
    twoArmbandsAndAClient();
    const std::string lock0 = R"("command":"lock","vav":0)";
    // Builds `depth` arrays inside each other around a 0: depth 2 gives [[0]].
    const auto nested = [](int depth) { return std::string(depth, '[') + "0" + std::string(depth, ']'); };
    // The same with objects: depth 2 gives {"a":{"a":0}}.
    const auto deepObject = [](int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += R"({"a":)";
        return text + "0" + std::string(depth, '}');
    };
    // Each message must be dropped whole, with no hub call and no reply, even where a valid lock
    // command is part of it. The nesting rows count the message's own two levels: the outer array
    // and the command object plus 7 make 9, which is too deep. The depth of 100000 and the
    // megabyte of opening brackets would exhaust the stack of a parser that recursed without a
    // limit.
    const std::string messages[] = {
        "",
        "lock",
        "[",
        "]",
        "{}",
        "[]",
        "null",
        "42",
        R"("command")",
        R"(["command"])",
        R"(["command",{"command":"lock","vav":0},{}])",
        R"(["Command",{"command":"lock","vav":0}])",
        R"(["event",{"command":"lock","vav":0}])",
        R"(["command",[{"command":"lock","vav":0}]])",
        R"(["command","lock"])",
        R"([{"command":"lock","vav":0},"command"])",
        R"(["command",{"command":["lock"],"vav":0}])",
        R"(["command",{"command":null,"vav":0}])",
        R"(["command",{"vav":0}])",
        R"(["command",{"command":"lock","vav":0}] x)",
        R"(["command",{"command":"lock","vav":0}]])",
        R"(["command",{"command":"lock","vav":0})",
        R"(["command",{"command":"lock,"vav":0}])",
        R"(["command",{"command":"lo\ud800ck","vav":0}])",
        "[\"command\",{\"command\":\"lo\xff\xfe" "ck\",\"vav\":0}]",
        std::string("[\"command\",{\"command\":\"lock\"\0,\"vav\":0}]", 38),
        // Numbers a double cannot hold.
        command(R"("command":"lock","vav":1e400)"),
        command(lock0 + R"(,"x":-1e999)"),
        // Nesting beyond the limit, shallow and very deep.
        command(lock0 + R"(,"x":)" + nested(7)),
        nested(100000),
        command(lock0 + R"(,"x":)" + deepObject(7)),
        deepObject(100000),
        // Brackets inside strings do not count, escaped quotes do not end them.
        command(lock0 + R"(,"y":"\"]]]]]","x":)" + nested(7)),
        std::string(1 << 20, '{'),
        std::string(1 << 20, '['),
        R"(["command",{"command":"lock","vav":0,"x":)" + std::string(1 << 20, '"'),
    };
    for (const std::string& message : messages) {
        // Cut to 80 characters, as some messages are a megabyte long and would swamp a failure
        // report.
        SCOPED_TRACE(message.substr(0, 80));
        EXPECT_NO_THROW(say("c", message));
        EXPECT_THAT(hubCalls, IsEmpty());
        EXPECT_THAT(textsTo("c"), IsEmpty());
        forget();
    }

    // The limit leaves room for any real command; and the client is still served.
    say("c", command(lock0 + R"(,"x":)" + nested(6)));
    // Two levels of the message plus 6 make 8, the deepest nesting that is accepted; one more is
    // refused above.
    say("c", command(lock0 + R"(,"x":)" + deepObject(6)));
    // Brackets within a string add no depth, and the escaped quote between them does not end the
    // string.
    say("c", command(lock0 + R"(,"x":"[[[[[[[[[[\"{{{{{{{{{{")"));
    EXPECT_THAT(hubCalls, ElementsAre("lock(A)", "lock(A)", "lock(A)"));
}

// Runs every mix of policy and EMG request against a locked and an unlocked armband, and checks
// which events arrive and with which delivery class.
TEST_F(SdkProtocolTest, FanOutFollowsPolicyLockStateAndEmgRequests)
{
    const struct {
        const char* name;
        bool standard;
        bool emg;
    } clients[] = {
        {"none", false, false}, {"none+emg", false, true}, {"standard", true, false}, {"standard+emg", true, true}};

    for (const bool locked : {true, false}) {
        SCOPED_TRACE(locked ? "locked" : "unlocked");
        // Endpoint first, then protocol: the clients and lock state of the previous round must be
        // gone before the armband is paired again.
        endpoint = FakeEndpoint();
        makeProtocol();
        const zizidu_vav_t vav = armband(1, 0x00C0FFEE0001, "A");
        unlockPoses[vav] = static_cast<std::uint32_t>(vav::Pose::FingersSpread);
        event(Event::paired(1, vav, kFirmware));
        // The locked round sends no event for it, since an armband counts as locked until it
        // reports otherwise.
        if (!locked)
            event(Event::unlocked(2, vav));
        for (const auto& c : clients) {
            open(c.name);
            say(c.name, command(std::string(R"("command":"set_locking_policy","type":")") +
                                (c.standard ? "standard" : "none") + "\""));
            if (c.emg)
                say(c.name, command(R"("command":"set_stream_emg","vav":0,"type":"enabled")"));
        }
        // Drops the replayed state and the acknowledgements, so that the records hold just the
        // five events below.
        forget();

        // Fist is not the unlock pose set above, so even the locked round must cause no hub call,
        // as the end of the loop checks.
        event(Event::pose(3, vav, vav::Pose::Fist));
        event(Event::emg(4, vav, {1, 2, 3, 4, 5, 6, 7, 8}));
        event(Event::orientation(5, vav, {}));
        event(Event::rssi(6, vav, -50));
        event(Event::batteryLevel(7, vav, 80));

        for (const auto& c : clients) {
            SCOPED_TRACE(c.name);
            std::vector<std::string> expected;
            std::vector<Delivery> deliveries;
            // A pose is withheld in one case out of four: standard policy and a locked armband.
            // EMG depends on the client's request alone, whatever the lock state.
            if (!c.standard || !locked) {
                expected.push_back("pose");
                deliveries.push_back(Delivery::Essential);
            }
            if (c.emg) {
                expected.push_back("emg");
                deliveries.push_back(Delivery::Droppable);
            }
            // Orientation, rssi and battery level reach every client. A battery level is essential
            // like a pose, while the other two may be dropped.
            expected.insert(expected.end(), {"orientation", "rssi", "battery_level"});
            deliveries.insert(deliveries.end(), {Delivery::Droppable, Delivery::Droppable, Delivery::Essential});
            EXPECT_EQ(eventTypesTo(c.name), expected);
            std::vector<Delivery> sentAs;
            for (const Sent& s : endpoint.sent[c.name])
                sentAs.push_back(s.delivery);
            EXPECT_EQ(sentAs, deliveries);
        }
        EXPECT_THAT(hubCalls, IsEmpty());
    }
}

// The clients of an event are gathered, then handed over; a hand-off that
// throws must not leave them to the next event.
TEST_F(SdkProtocolTest, AnEventWhoseHandOffFailedLeavesNoClientsForTheNextOne)
{
    const zizidu_vav_t vav = armband(1, 0x00C0FFEE0001, "A");
    event(Event::paired(1, vav, kFirmware));
    // Two standard clients on a locked armband, of which just the first asks for EMG. A recipient
    // left over from the failed event would therefore show up as an extra or a wrong text.
    for (const char* name : {"emg", "plain"}) {
        open(name);
        say(name, command(R"("command":"set_locking_policy","type":"standard")"));
    }
    say("emg", command(R"("command":"set_stream_emg","vav":0,"type":"enabled")"));
    forget();

    // The EMG event has one recipient, so this single failure hits its only send, and the
    // exception reaches the caller of broadcastEvent.
    endpoint.failingSends = 1;
    EXPECT_ANY_THROW(event(Event::emg(2, vav, {1, 2, 3, 4, 5, 6, 7, 8})));
    // Locked, so neither standard client takes the pose.
    event(Event::pose(3, vav, vav::Pose::Fist));
    event(Event::emg(4, vav, {1, 2, 3, 4, 5, 6, 7, 8}));
    // One EMG text, from the second event: the failed one is neither recorded nor sent again
    // later.
    EXPECT_THAT(eventTypesTo("emg"), ElementsAre("emg"));
    EXPECT_THAT(eventTypesTo("plain"), IsEmpty());
}

TEST_F(SdkProtocolTest, PoseFilterFollowsTheArmbandsLockEvents)
{
    const zizidu_vav_t vav = armband(1, 0x00C0FFEE0001, "A");
    open("s");
    say("s", command(R"("command":"set_locking_policy","type":"standard")"));
    forget();

    // A newly seen armband counts as locked.
    event(Event::pose(1, vav, vav::Pose::Fist));
    // The same client gets the pose between the two lock events and misses the ones before and
    // after. The lock events themselves are delivered whatever the state.
    event(Event::unlocked(2, vav));
    event(Event::pose(3, vav, vav::Pose::WaveIn));
    event(Event::locked(4, vav));
    event(Event::pose(5, vav, vav::Pose::WaveOut));
    EXPECT_THAT(eventTypesTo("s"), ElementsAre("unlocked", "pose", "locked"));
    // The second text must be the middle pose; a count alone would not show that Fist and WaveOut
    // were the ones held back.
    EXPECT_NE(textsTo("s")[1].find("wave_in"), std::string::npos);
}

TEST_F(SdkProtocolTest, TheUnlockPoseUnlocksALockedArmbandOnlyForAStandardClient)
{
    // The first row meets every condition and the others break one each: the pose, the lock state,
    // or the presence of a client with the standard policy.
    const struct {
        const char* label;
        bool standardClient;
        bool standardClientClosed;
        bool locked;
        vav::Pose pose;
        bool unlocks;
    } cases[] = {
        {"all hold", true, false, true, vav::Pose::FingersSpread, true},
        {"another pose", true, false, true, vav::Pose::Fist, false},
        {"already unlocked", true, false, false, vav::Pose::FingersSpread, false},
        {"no standard client", false, false, true, vav::Pose::FingersSpread, false},
        // Its policy leaves with the client.
        {"standard client gone", true, true, true, vav::Pose::FingersSpread, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        endpoint = FakeEndpoint();
        makeProtocol();
        const zizidu_vav_t vav = armband(1, 0x00C0FFEE0001, "A");
        unlockPoses[vav] = static_cast<std::uint32_t>(vav::Pose::FingersSpread);
        event(Event::paired(1, vav, kFirmware));
        if (!c.locked)
            event(Event::unlocked(2, vav));
        // Both clients are opened in every case. A client that sets no policy is treated as
        // "none", which is why the "no standard client" row may still open one called "standard".
        open("none");
        open("standard");
        if (c.standardClient)
            say("standard", command(R"("command":"set_locking_policy","type":"standard")"));
        if (c.standardClientClosed)
            close("standard");
        forget();

        event(Event::pose(3, vav, c.pose));
        // The 0 is the argument that a "timed" unlock command carries as well.
        EXPECT_EQ(hubCalls, c.unlocks ? Texts{"unlock(A,0)"} : Texts{});
        EXPECT_THAT(eventTypesTo("none"), ElementsAre("pose"));
        // The lock state before the pose decides: the armband's own
        // "unlocked" comes later.
        if (c.standardClient && !c.standardClientClosed) {
            // The pose that causes the unlock is itself withheld from the standard client, because
            // the armband still counted as locked when it came.
            EXPECT_EQ(eventTypesTo("standard"), c.locked ? Texts{} : Texts{"pose"});
        }
    }
}

TEST_F(SdkProtocolTest, ANewClientIsSentTheCachedStateInOrder)
{
    const zizidu_vav_t vav = armband(1, 0x00C0FFEE0001, "A");
    // Helpers that build the same event with the same timestamp each time, so a row can repeat
    // one, as "repaired" does.
    const auto paired = [&] { return Event::paired(10, vav, kFirmware); };
    const auto connected = [&] { return Event::connected(11, vav, kFirmware); };
    const auto synced = [&] {
        return Event::armSynced(12, vav, vav::Arm::Left, vav::XDirection::TowardWrist, 0, vav::WarmupState::Warm);
    };
    // What is replayed is the armband's present state, in the order in which its parts arrived. An
    // opposite event removes its counterpart: disconnected removes "connected", arm_unsynced
    // "arm_synced", locked "unlocked". A new pairing starts over, so "repaired" leaves one text
    // out of four events, and without a pairing nothing is replayed at all.
    const struct {
        const char* label;
        std::vector<Event> events;
        Texts replayed;
    } cases[] = {
        {"nothing", {}, {}},
        {"full state", {paired(), connected(), synced(), Event::unlocked(13, vav)},
         {"paired", "connected", "arm_synced", "unlocked"}},
        {"unsynced", {paired(), connected(), synced(), Event::unlocked(13, vav), Event::armUnsynced(14, vav)},
         {"paired", "connected", "unlocked"}},
        {"synced before connected", {paired(), synced(), connected()}, {"paired", "arm_synced", "connected"}},
        {"disconnected", {paired(), connected(), synced(), Event::disconnected(14, vav)}, {"paired", "arm_synced"}},
        {"relocked", {paired(), connected(), Event::unlocked(13, vav), Event::locked(14, vav)},
         {"paired", "connected"}},
        {"repaired", {paired(), connected(), synced(), paired()}, {"paired"}},
        {"unpaired", {paired(), connected(), Event::unlocked(13, vav), Event::unpaired(14, vav)}, {}},
        {"never paired", {connected(), synced(), Event::unlocked(13, vav)}, {}},
        {"stream events are not kept",
         {paired(), Event::pose(13, vav, vav::Pose::Fist), Event::orientation(14, vav, {}), Event::rssi(15, vav, -1),
          Event::batteryLevel(16, vav, 5), Event::emg(17, vav, {})},
         {"paired"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        endpoint = FakeEndpoint();
        makeProtocol();
        armband(1, 0x00C0FFEE0001, "A");
        // Opened before any event, so it receives each one live and its texts serve as the
        // reference for the replay.
        open("early");
        for (const Event& e : c.events)
            event(e);
        open("late");
        // The late client has been sent nothing but the replay, so its whole list can be compared.
        EXPECT_EQ(eventTypesTo("late"), c.replayed);
        // The stored texts, with the timestamps of their first sending.
        for (const std::string& text : textsTo("late")) {
            const Texts early = textsTo("early");
            EXPECT_NE(std::find(early.begin(), early.end(), text), early.end()) << text;
        }
    }
}

TEST_F(SdkProtocolTest, ReplayCoversEveryArmbandAndComesBeforeAnyLiveEvent)
{
    twoArmbandsAndAClient();
    // Gives B a second piece of state, so the replay differs between the armbands: one text for A
    // and two for B.
    event(Event::connected(3, b, kFirmware));

    // The endpoint already tracks the new connection, but until its replay
    // is done the protocol sends it nothing live.
    handle("late");
    event(Event::pose(4, a, vav::Pose::Fist));
    // The connection exists, but onClientOpen has not been called for it, and so the pose must not
    // reach it.
    EXPECT_THAT(textsTo("late"), IsEmpty());

    open("late");
    event(Event::disconnected(5, b));
    const Texts texts = textsTo("late");
    // Three replayed texts and then the live disconnection. The pose from before the opening is
    // not made up for.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_NE(texts[0].find(R"("type":"paired","vav":0)"), std::string::npos) << texts[0];
    EXPECT_NE(texts[1].find(R"("type":"paired","vav":1)"), std::string::npos) << texts[1];
    EXPECT_NE(texts[2].find(R"("type":"connected","vav":1)"), std::string::npos) << texts[2];
    EXPECT_NE(texts[3].find(R"("type":"disconnected","vav":1)"), std::string::npos) << texts[3];
}

// The name reported is the appid from the resource's query, or an empty string when there is none.
// The close takes the resource again and reports the same name.
TEST_F(SdkProtocolTest, OpenAndCloseReportTheClientAfterTheActivity)
{
    logCallbacks();
    open("app", "/vav/3?appid=com.example.app");
    open("anonymous", "/vav/3");
    close("app", "/vav/3?appid=com.example.app");
    close("anonymous", "/vav/3");
    EXPECT_THAT(callbackLog, ElementsAre("activity", "client(com.example.app,true)", "activity", "client(,true)",
                                         "activity", "client(com.example.app,false)", "activity", "client(,false)"));
}

TEST_F(SdkProtocolTest, EmgWishesChangeOnlyWithTheFirstAndLastRequester)
{
    twoArmbandsAndAClient();
    open("d");
    logCallbacks();
    const std::string enable0 = command(R"("command":"set_stream_emg","vav":0,"type":"enabled")");
    const std::string disable0 = command(R"("command":"set_stream_emg","vav":0,"type":"disabled")");

    say("c", enable0);
    // Only the step from no requester to one is reported, so neither the second client nor the
    // repeated request by "c" adds an entry.
    say("d", enable0);
    say("c", enable0);
    EXPECT_THAT(callbackLog, ElementsAre("emgWish(A)"));
    EXPECT_TRUE(protocol->isEmgRequested(a));
    EXPECT_FALSE(protocol->isEmgRequested(b));

    // "d" still wants the data, so nothing is reported yet. One "disabled" also cancels the two
    // requests by "c": requests are kept per client, not counted.
    say("c", disable0);
    EXPECT_THAT(callbackLog, ElementsAre("emgWish(A)"));
    say("d", disable0);
    EXPECT_THAT(callbackLog, ElementsAre("emgWish(A)", "emgWish(A)"));
    EXPECT_FALSE(protocol->isEmgRequested(a));

    // The close of the last requester ends its wishes, before the activity.
    callbackLog.clear();
    say("c", enable0);
    say("c", command(R"("command":"set_stream_emg","vav":1,"type":"enabled")"));
    say("d", enable0);
    close("c");
    // Enabling gave the first A and B. The close then ends B, whose last requester was "c", while
    // A goes unreported because "d" still asks for it.
    EXPECT_THAT(callbackLog, ElementsAre("emgWish(A)", "emgWish(B)", "emgWish(B)", "activity", "client(,false)"));
    EXPECT_TRUE(protocol->isEmgRequested(a));
    EXPECT_FALSE(protocol->isEmgRequested(b));

    // A disconnection drops the wishes quietly, and the EMG stops.
    callbackLog.clear();
    forget();
    // Here "d" still had its request on A. It is removed without a callback, and the EMG event
    // that follows finds no one to go to.
    event(Event::disconnected(5, a));
    event(Event::emg(6, a, {}));
    EXPECT_THAT(callbackLog, IsEmpty());
    EXPECT_FALSE(protocol->isEmgRequested(a));
    EXPECT_THAT(eventTypesTo("d"), ElementsAre("disconnected"));
}

// Indices belong to addresses and outlive a reset, whereas handles do not: clients can go on using
// the index they know once the armband is back.
TEST_F(SdkProtocolTest, AfterAResetArmbandsAreFoundAgainByAddress)
{
    twoArmbandsAndAClient();
    say("c", command(R"("command":"set_stream_emg","vav":0,"type":"enabled")"));
    say("c", command(R"("command":"set_stream_emg","vav":1,"type":"enabled")"));
    // Set after the requests, so that the log holds just what the reset itself reports.
    logCallbacks();
    forget();

    protocol->resetArmbands();
    // Unlike a disconnection, the reset reports the end of each wish.
    EXPECT_THAT(callbackLog, ElementsAre("emgWish(A)", "emgWish(B)"));
    EXPECT_FALSE(protocol->isEmgRequested(a));
    EXPECT_FALSE(protocol->isEmgRequested(b));
    // Index 0 is still reserved for A's address, but no handle stands behind it now, so the
    // command goes nowhere.
    say("c", command(R"("command":"lock","vav":0)"));
    EXPECT_THAT(hubCalls, IsEmpty());
    open("late");
    EXPECT_THAT(textsTo("late"), IsEmpty());

    // The new hub gives A's old handle to another armband: it is new to
    // the clients, so it takes the next index and answers to it.
    const zizidu_vav_t c = armband(1, 0x00C0FFEE0003, "C");
    // Indices 0 and 1 stay with the addresses of A and B, so the new address gets 2 even though
    // its handle is A's old one.
    event(Event::paired(20, c, kFirmware));
    // A comes back under a new handle: same index as before.
    const zizidu_vav_t aAgain = armband(3, 0x00C0FFEE0001, "A2");
    event(Event::paired(21, aAgain, kFirmware));
    // "late" was opened after the reset and has been sent nothing else, so these two live pairings
    // are its whole record.
    const Texts texts = textsTo("late");
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find(R"("name":"C","timestamp":"20","type":"paired","vav":2)"), std::string::npos) << texts[0];
    EXPECT_NE(texts[1].find(R"("name":"A2","timestamp":"21","type":"paired","vav":0)"), std::string::npos)
        << texts[1];

    say("c", command(R"("command":"lock","vav":0)"));
    say("c", command(R"("command":"lock","vav":1)"));
    say("c", command(R"("command":"lock","vav":2)"));
    // Index 1 belongs to B, which has not come back, so its lock is dropped. Index 0 reaches the
    // new handle, recorded under its new name.
    EXPECT_THAT(hubCalls, ElementsAre("lock(A2)", "lock(C)"));
}

} // namespace
