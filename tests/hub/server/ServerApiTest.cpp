// The SDK server's C interface: its error convention, listening, and the
// three callbacks over a real connection.

#include "hub/server/ServerObject.h"
#include "hub/server/zizidu_server.h"
#include "tests/hub/server/RawWebSocketClient.h"
#include "tests/support/Eventually.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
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

TEST(ServerApiTest, PortZeroMeansTheDefaultPortAndABusyPortFails)
{
    zizidu_server_t first = nullptr;
    zizidu_server_t second = nullptr;
    ASSERT_EQ(zizidu_server_create(&first, nullptr), 0);
    ASSERT_EQ(zizidu_server_create(&second, nullptr), 0);

    // Another program may hold the default port; either way the text names it.
    const Outcome firstListen = guarded([&](char** e) { return zizidu_server_listen(first, 0, e); });
    const std::string busyDefault = "zizidu_server: Internal error occurred: Unable to listen on port 10138";
    if (firstListen.result == 0) {
        EXPECT_EQ(guarded([&](char** e) { return zizidu_server_listen(second, 0, e); }).error, busyDefault);
    } else {
        EXPECT_EQ(firstListen.error, busyDefault);
    }

    zizidu_server_t third = nullptr;
    ASSERT_EQ(zizidu_server_create(&third, nullptr), 0);
    const std::uint16_t port = zizidu_server::ServerObject::fromHandle(third).listenOnAnyPort();
    EXPECT_EQ(guarded([&](char** e) { return zizidu_server_listen(second, port, e); }).error,
              "zizidu_server: Internal error occurred: Unable to listen on port " + std::to_string(port));

    for (zizidu_server_t server : {first, second, third})
        EXPECT_EQ(zizidu_server_destroy(server, nullptr), 0);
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

TEST(ServerApiTest, DestroyingTheServerStillReportsItsClientsLeaving)
{
    CallbackLog log;
    ASSERT_EQ(zizidu_server_create(&log.server, nullptr), 0);
    installHandlers(log);
    const std::uint16_t port = zizidu_server::ServerObject::fromHandle(log.server).listenOnAnyPort();
    RawWebSocketClient polite(port);
    ASSERT_EQ(polite.upgrade("/vav/3?appid=com.example.app"), 101);
    RawWebSocketClient stalled(port, 4096);
    ASSERT_EQ(stalled.upgrade("/vav/3"), 101);
    ASSERT_TRUE(eventually([&] { return log.copy().size() == 4; }));

    // The polite client answers the close at once; the activity handler may
    // ask for the count while the server goes.
    std::thread answer([&] {
        const auto frame = polite.readFrame();
        if (frame && frame->opcode == 8)
            polite.close();
    });
    EXPECT_EQ(zizidu_server_destroy(log.server, nullptr), 0);
    answer.join();
    const auto entries = log.copy();
    ASSERT_GE(entries.size(), 6u);
    EXPECT_EQ(entries[4], "activity 1");
    EXPECT_EQ(entries[5], "client com.example.app 0");
}

} // namespace
