// The SDK server's C interface: its error convention, listening, and the
// three callbacks over a real connection.

#include "hub/Event.h"
#include "hub/server/HandlerSlot.h"
#include "hub/server/Server.h"
#include "hub/server/ServerObject.h"
#include "hub/server/zizidu_server.h"
#include "tests/hub/server/FakeHubCommands.h"
#include "tests/hub/server/RawWebSocketClient.h"
#include "tests/support/Eventually.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using servertest::RawWebSocketClient;
using vavtest::eventually;
using ::testing::ElementsAre;

namespace {

// Runs a guarded call with an error slot; returns its result and text.
struct Outcome {
    int result;
    std::string error;
};
Outcome guarded(const std::function<zizidu_server_result_t(char**)>& call)
{
    char* error = nullptr;
    const int result = call(&error);
    Outcome outcome{result, error ? error : ""};
    zizidu_server_free_string(error);
    return outcome;
}

TEST(ServerApiTest, FailuresBecomeTextsAndNothingElse)
{
    const std::string prefix = "zizidu_server: Internal error occurred: ";
    zizidu_server_t server = nullptr;
    ASSERT_EQ(zizidu_server_create(&server, nullptr), 0);
    zizidu_event_t event = zizidu_event_t::unpaired(0, nullptr);

    const struct {
        const char* label;
        std::function<zizidu_server_result_t(char**)> call;
        std::string error;
    } cases[] = {
        {"create without out", [](char** e) { return zizidu_server_create(nullptr, e); },
         prefix + "out_server must not be NULL"},
        {"listen without server", [](char** e) { return zizidu_server_listen(nullptr, 1, e); },
         prefix + "server must not be NULL"},
        {"listen above 65535", [&](char** e) { return zizidu_server_listen(server, 70000, e); },
         prefix + "Unable to listen on port 70000"},
        {"event without server", [&](char** e) { return zizidu_server_handle_hub_event(nullptr, &event, e); },
         prefix + "server must not be NULL"},
        {"event without event", [&](char** e) { return zizidu_server_handle_hub_event(server, nullptr, e); },
         prefix + "event must not be NULL"},
        {"reset without server", [](char** e) { return zizidu_server_reset_armbands(nullptr, e); },
         prefix + "server must not be NULL"},
        {"client handler without server",
         [](char** e) { return zizidu_server_set_client_handler(nullptr, nullptr, nullptr, e); },
         prefix + "server must not be NULL"},
        {"destroy nothing", [](char** e) { return zizidu_server_destroy(nullptr, e); }, ""},
        // Events without an armband, or not carried, are no failure.
        {"dongle event", [&](char** e) { return zizidu_server_handle_hub_event(server, &event, e); }, ""},
        {"reset", [&](char** e) { return zizidu_server_reset_armbands(server, e); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const Outcome outcome = guarded(c.call);
        EXPECT_EQ(outcome.result, c.error.empty() ? 0 : 1);
        EXPECT_EQ(outcome.error, c.error);
        if (!c.error.empty()) {
            EXPECT_EQ(c.call(nullptr), 1) << "without an error slot";
        }
    }
    EXPECT_EQ(zizidu_server_connection_count(server), 0u);
    EXPECT_EQ(zizidu_server_connection_count(nullptr), 0u);
    EXPECT_EQ(zizidu_server_is_emg_requested(nullptr, nullptr), 0);
    EXPECT_EQ(zizidu_server_destroy(server, nullptr), 0);
}

// The hub's listener: a hub event the server refuses must not be thrown
// into the hub's dispatch, where it would hide that event from every listener
// after the server and end the hub's run. It becomes one log line.
TEST(ServerListenerTest, ARefusedEventIsLoggedAndNotThrown)
{
    std::vector<std::string> lines;
    vav_server::Server server([&](const std::string& line) { lines.push_back(line); });
    zizidu_event_t event = zizidu_event_t::unpaired(0, nullptr);

    EXPECT_NO_THROW(server.onOpaqueEvent(&event));
    EXPECT_THAT(lines, ::testing::IsEmpty()) << "an event taken is not logged";

    EXPECT_NO_THROW(server.onOpaqueEvent(nullptr));
    EXPECT_THAT(lines, ::testing::ElementsAre("SDK server dropped a hub event: zizidu_server: Internal error "
                                              "occurred: event must not be NULL"));
}

// Port 0 stands for the default port. The test names a default port of its
// own, one that another server of the test holds, so that nothing here
// touches the real one.
TEST(ServerApiTest, PortZeroMeansTheDefaultPortAndABusyPortFails)
{
    zizidu_server_t holder = nullptr;
    ASSERT_EQ(zizidu_server_create(&holder, nullptr), 0);
    const std::uint16_t held = zizidu_server::ServerObject::fromHandle(holder).listenOnAnyPort();

    zizidu_server_t second = new zizidu_server::ServerObject(zizidu_server::HubCommands::fromHub(), held);
    const std::string busy = "zizidu_server: Internal error occurred: Unable to listen on port " + std::to_string(held);
    for (const std::uint32_t port : {std::uint32_t(0), std::uint32_t(held)}) {
        SCOPED_TRACE(port);
        const Outcome outcome = guarded([&](char** e) { return zizidu_server_listen(second, port, e); });
        EXPECT_EQ(outcome.error, busy);
        // A caller can tell a port another program holds from other failures.
        EXPECT_EQ(outcome.result, ZIZIDU_SERVER_PORT_IN_USE);
    }

    // Once the port is free, port 0 listens there.
    EXPECT_EQ(zizidu_server_destroy(holder, nullptr), 0);
    EXPECT_EQ(guarded([&](char** e) { return zizidu_server_listen(second, 0, e); }).result, 0);
    RawWebSocketClient client(held);
    EXPECT_EQ(client.upgrade(), 101);
    EXPECT_EQ(zizidu_server_destroy(second, nullptr), 0);
}

struct CallbackLog {
    zizidu_server_t server = nullptr;
    std::mutex mutex;
    std::vector<std::string> entries;

    void add(std::string entry)
    {
        std::lock_guard<std::mutex> lock(mutex);
        entries.push_back(std::move(entry));
    }
    std::vector<std::string> copy()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return entries;
    }
};

void installHandlers(CallbackLog& log)
{
    ASSERT_EQ(zizidu_server_set_activity_handler(
                  log.server,
                  [](void* user) {
                      auto* l = static_cast<CallbackLog*>(user);
                      l->add("activity " + std::to_string(zizidu_server_connection_count(l->server)));
                  },
                  &log, nullptr),
              0);
    ASSERT_EQ(zizidu_server_set_client_handler(
                  log.server,
                  [](zizidu_server_client_t* client, void* user) {
                      static_cast<CallbackLog*>(user)->add(std::string("client ") +
                                                           zizidu_server_client_app_id(client) + " " +
                                                           std::to_string(zizidu_server_client_connected(client)));
                      zizidu_server_free_string(client);
                  },
                  &log, nullptr),
              0);
}

TEST(ServerApiTest, ClientsAreReportedAfterTheActivityWithTheirIdentifier)
{
    CallbackLog log;
    ASSERT_EQ(zizidu_server_create(&log.server, nullptr), 0);
    installHandlers(log);
    const std::uint16_t port = zizidu_server::ServerObject::fromHandle(log.server).listenOnAnyPort();

    {
        RawWebSocketClient app(port);
        ASSERT_EQ(app.upgrade("/vav/3?appid=com.example.app"), 101);
        ASSERT_TRUE(eventually([&] { return log.copy().size() == 2; }));
        RawWebSocketClient anonymous(port);
        ASSERT_EQ(anonymous.upgrade("/vav/3"), 101);
        ASSERT_TRUE(eventually([&] { return log.copy().size() == 4; }));
        RawWebSocketClient refused(port);
        ASSERT_EQ(refused.upgrade("/vav/3?appid=nodots"), 400);
        app.close();
        ASSERT_TRUE(eventually([&] { return log.copy().size() == 6; }));
    }
    ASSERT_TRUE(eventually([&] { return log.copy().size() == 8; }));
    EXPECT_THAT(log.copy(), ElementsAre("activity 1", "client com.example.app 1", "activity 2", "client  1",
                                        "activity 1", "client com.example.app 0", "activity 0", "client  0"));
    EXPECT_EQ(zizidu_server_destroy(log.server, nullptr), 0);
}

// Both clients asked for EMG; one answers the close at once, the other never
// does. Each is reported gone (activity, client) and its wish withdrawn, the
// second once the grace period is over.
TEST(ServerApiTest, DestroyingTheServerStillReportsItsClientsLeaving)
{
    const auto vav = reinterpret_cast<zizidu_vav_t>(std::uintptr_t{0x100});
    CallbackLog log;
    log.server = new zizidu_server::ServerObject(servertest::fakeHubCommands());
    installHandlers(log);
    ASSERT_EQ(zizidu_server_set_emg_request_handler(
                  log.server,
                  [](zizidu_vav_t v, void* user) {
                      auto* l = static_cast<CallbackLog*>(user);
                      l->add("emg " + std::to_string(zizidu_server_is_emg_requested(l->server, v)));
                  },
                  &log, nullptr),
              0);
    auto& object = zizidu_server::ServerObject::fromHandle(log.server);
    object.protocol().broadcastEvent(zizidu::Event::paired(1, vav, vav::FirmwareVersion{1, 5, 111, 7}));
    const std::uint16_t port = object.listenOnAnyPort();
    const std::string wantEmg = R"(["command",{"command":"set_stream_emg","vav":0,"type":"enabled"}])";

    RawWebSocketClient polite(port);
    ASSERT_EQ(polite.upgrade("/vav/3?appid=com.example.app"), 101);
    ASSERT_TRUE(polite.readText()); // paired
    ASSERT_TRUE(polite.sendText(wantEmg));
    ASSERT_TRUE(polite.readText()); // acknowledged
    RawWebSocketClient stalled(port, 4096);
    ASSERT_EQ(stalled.upgrade("/vav/3?appid=com.example.stalled"), 101);
    ASSERT_TRUE(stalled.readText());
    ASSERT_TRUE(stalled.sendText(wantEmg));
    ASSERT_TRUE(stalled.readText());
    ASSERT_TRUE(eventually([&] { return log.copy().size() == 5; }));
    EXPECT_THAT(log.copy(), ElementsAre("activity 1", "client com.example.app 1", "emg 1", "activity 2",
                                        "client com.example.stalled 1"));

    // The polite client answers the close at once; the activity handler may
    // ask for the count while the server goes.
    std::thread answer([&] {
        std::optional<RawWebSocketClient::Frame> frame;
        do
            frame = polite.readFrame();
        while (frame && frame->opcode != 8);
        polite.close();
    });
    EXPECT_EQ(zizidu_server_destroy(log.server, nullptr), 0);
    answer.join();
    const auto entries = log.copy();
    EXPECT_THAT(std::vector<std::string>(entries.begin() + std::min<std::size_t>(5, entries.size()), entries.end()),
                ElementsAre("activity 1", "client com.example.app 0", "emg 0", "activity 0",
                            "client com.example.stalled 0"));
}

// Withdrawing a handler waits for a call of it that is running; from inside
// the handler it does not wait for itself; after it no call starts.
TEST(HandlerSlotTest, WithdrawingWaitsForARunningCallButNotForItself)
{
    zizidu_server::HandlerSlot<int> slot;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> withdrawn{false};
    std::atomic<bool> sawWithdrawn{false};
    slot.set([&](int) {
        entered.set_value();
        released.wait();
        sawWithdrawn = withdrawn.load();
    });
    std::thread caller([&] { slot.call(1); });
    entered.get_future().wait();
    auto withdrawing = std::async(std::launch::async, [&] {
        slot.set(nullptr);
        withdrawn = true;
    });
    // Still running, so still not withdrawn.
    EXPECT_EQ(withdrawing.wait_for(100ms), std::future_status::timeout);
    release.set_value();
    withdrawing.get();
    caller.join();
    EXPECT_FALSE(sawWithdrawn);
    EXPECT_FALSE(slot.call(2));

    int calls = 0;
    slot.set([&](int) {
        ++calls;
        slot.set(nullptr);
    });
    EXPECT_TRUE(slot.call(3));
    EXPECT_FALSE(slot.call(4));
    EXPECT_EQ(calls, 1);
}

} // namespace
