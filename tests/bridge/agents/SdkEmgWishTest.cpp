// An SDK client's EMG wish, end to end: a WebSocket client of the real SDK
// server asks for an armband's EMG; the wish leaves the server's I/O thread,
// reaches the main thread, wins the mode arbitration and arrives at the
// simulated dongle's armband as its EMG mode, through the real hub library
// and transport. When the client withdraws it, EMG goes off again.

#include "bridge/control/ActiveOrvs.h"
#include "bridge/hub/DirectHubBackend.h"
#include "bridge/hub/QHub.h"
#include "bridge/hub/QVav.h"
#include "bridge/modes/ServerVavModeRequester.h"
#include "bridge/modes/VavModeInterpreter.h"
#include "bridge/modes/ZiziduServerHooks.h"
#include "hub/server/Server.h"
#include "tests/bridge/support/ActiveOrvsKeeper.h"
#include "tests/bridge/support/QtTestApp.h"
#include "tests/hub/server/RawWebSocketClient.h"
#include "tests/tools/support/SimulatedDongle.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

using bridgetest::eventually;
using namespace std::chrono_literals;

namespace {

constexpr auto kWait = std::chrono::milliseconds(60s);

// The hub library's hub, with the SDK server's listener beside QHub's, as
// the program wires them.
class ServedHubBackend : public DirectHubBackend {
public:
    explicit ServedHubBackend(vav_server::Server& server)
        : server_(server)
    {
    }
    void addListeners(vav::DeviceListener* device, vav_direct::DirectListener* direct) override
    {
        DirectHubBackend::addListeners(device, direct);
        DirectHubBackend::addListeners(&server_, direct);
    }

private:
    vav_server::Server& server_;
};

std::uint16_t freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool isModeLine(const std::string& line) { return line.rfind("MODE 0 ", 0) == 0; }
bool emgOn(const std::string& line) { return isModeLine(line) && line.find(" emg=0 ") == std::string::npos; }
bool emgOff(const std::string& line) { return isModeLine(line) && line.find(" emg=0 ") != std::string::npos; }

TEST(SdkEmgWishTest, AClientsEmgWishReachesTheArmbandAndEndsWithIt)
{
    bridgetest::qtTestApp();
    vavtest::SimulatedDongle dongle({"--armbands", "1", "--fault", "unlock-ms=600000"});
    ::unsetenv("VAV_CONNECT_MOCK_HOST");
    ::setenv("VAV_CONNECT_DONGLE_PORT", dongle.port().c_str(), 1);

    vav_server::Server server;
    const std::uint16_t port = freeLoopbackPort();
    ASSERT_NE(port, 0);
    char* error = nullptr;
    ASSERT_EQ(zizidu_server_listen(server.handle(), port, &error), 0) << (error ? error : "");

    {
        ActiveOrvs orvs;
        QHub hub([&server] { return std::make_unique<ServedHubBackend>(server); });
        bridgetest::ActiveOrvsKeeper handler(orvs);
        handler.connectTo(hub);
        VavModeInterpreter interpreter;
        interpreter.followConnections(hub);
        ZiziduServerHooks hooks(server.handle());
        ServerVavModeRequester requester(hooks, interpreter, &orvs);

        ASSERT_TRUE(hub.reset());
        ASSERT_TRUE(eventually([&] { return hub.isHostConnected(); }, kWait));
        hub.attachToAny();
        ASSERT_TRUE(eventually([&] { return orvs.preferredVav() && orvs.preferredVav()->isConnected(); }, kWait));
        // The modes applied on connection: no EMG.
        ASSERT_TRUE(dongle.waitForLine(isModeLine, kWait).has_value());
        EXPECT_FALSE(dongle.waitForLine(emgOn, 1ms).has_value());

        servertest::RawWebSocketClient client(port);
        ASSERT_EQ(client.upgrade("/vav/3?appid=com.example.emgtest"), 101);
        ASSERT_TRUE(client.sendText(R"(["command",{"command":"set_stream_emg","vav":0,"type":"enabled"}])"));

        // The armband's new mode line, while the main thread runs.
        std::optional<std::string> on;
        ASSERT_TRUE(eventually([&] { return (on = dongle.waitForLine(emgOn, 1ms)).has_value(); }, kWait))
            << "the EMG wish never reached the armband";
        EXPECT_NE(on->find(" emgRate=200"), std::string::npos) << *on;

        ASSERT_TRUE(client.sendText(R"(["command",{"command":"set_stream_emg","vav":0,"type":"disabled"}])"));
        std::optional<std::string> off;
        ASSERT_TRUE(eventually([&] { return (off = dongle.waitForLine(emgOff, 1ms)).has_value(); }, kWait))
            << "withdrawing the wish never reached the armband";
        client.close();
        // The requester and the hooks withdraw the handler before the hub goes.
    }
    ::unsetenv("VAV_CONNECT_DONGLE_PORT");
}

} // namespace
