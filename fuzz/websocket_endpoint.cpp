// Raw bytes from a local client to the real SDK WebSocket server on a
// loopback port: the upgrade request itself, or frames after a proper
// upgrade (as they stand, or as masked text frames the target builds around
// the input, so that commands reach the protocol).
//
// Asserts besides "no crash": the server answers a request with an HTTP
// status line, sends only unmasked frames, every text frame it sends is
// valid UTF-8 and valid JSON, a close frame carries a valid code, and the
// server still accepts the next client.
#include "hub/server/HubCommands.h"
#include "hub/server/ServerObject.h"
#include "fuzz/support/ByteScript.h"
#include "fuzz/support/Checks.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using namespace zizidu_server;

namespace {

std::uint16_t serverPort()
{
    static std::unique_ptr<ServerObject> server;
    static std::uint16_t port = 0;
    if (!server) {
        HubCommands hub;
        hub.vibrate = [](zizidu_vav_t, std::uint32_t) {};
        hub.requestRssi = [](zizidu_vav_t) {};
        hub.requestBatteryLevel = [](zizidu_vav_t) {};
        hub.unlock = [](zizidu_vav_t, std::uint32_t) {};
        hub.lock = [](zizidu_vav_t) {};
        hub.notifyUserAction = [](zizidu_vav_t, std::uint32_t) {};
        hub.unlockPose = [](zizidu_vav_t) { return 4u; };
        hub.name = [](zizidu_vav_t) { return std::string("Vav \xff"); };
        hub.macAddress = [](zizidu_vav_t) { return std::uint64_t{ 0x0553005E0000ull }; };
        server = std::make_unique<ServerObject>(hub, 0);
        port = server->listenOnAnyPort();
        // An armband the clients can address, with state to replay to them.
        const auto vav = reinterpret_cast<zizidu_vav_t>(0x100);
        server->protocol().broadcastEvent(zizidu::Event::paired(1, vav, vav::FirmwareVersion{ 1, 5, 1970, 2 }));
        server->protocol().broadcastEvent(zizidu::Event::connected(2, vav, vav::FirmwareVersion{ 1, 5, 1970, 2 }));
    }
    return port;
}

int connectTo(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        fuzzcheck::fail("no socket for the client");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // libFuzzer's once-a-second alarm may interrupt the call; the
        // connection then completes on its own.
        pollfd p{ fd, POLLOUT, 0 };
        int error = 0;
        socklen_t length = sizeof error;
        if (errno != EINTR || ::poll(&p, 1, 5000) != 1 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
            fuzzcheck::fail("the server no longer accepts clients");
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void sendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the server closed early: what it answered still counts
        sent += std::size_t(n);
    }
}

// Reads until the server ends the stream (or, with `headerOnly`, until the
// end of its HTTP answer), or for a few seconds at most. The answer to a
// proper upgrade gets longer, so that a busy machine does not make it a
// finding; a server that never answers is left to libFuzzer's -timeout.
std::string readToEnd(int fd, bool headerOnly = false)
{
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(headerOnly ? 25 : 3);
    char buffer[4096];
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        // libFuzzer's once-a-second alarm interrupts waits (EINTR): wait on.
        pollfd p{ fd, POLLIN, 0 };
        const int ready = ::poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        received.append(buffer, std::size_t(n));
        if (headerOnly && received.find("\r\n\r\n") != std::string::npos)
            break;
    }
    return received;
}

std::string upgradeRequest(const std::string& resource)
{
    return "GET " + resource + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

std::string maskedFrame(int opcode, const std::string& payload)
{
    std::string frame(1, char(0x80 | opcode));
    if (payload.size() < 126) {
        frame += char(0x80 | payload.size());
    } else {
        frame += char(0x80 | 126);
        frame += char(payload.size() >> 8);
        frame += char(payload.size() & 0xFF);
    }
    const char mask[4] = { 0x12, 0x34, 0x56, 0x78 };
    frame.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame += char(payload[i] ^ mask[i % 4]);
    return frame;
}

// The frames the server sent after its 101 answer.
void checkFrames(const std::string& bytes)
{
    std::size_t at = 0;
    while (bytes.size() - at >= 2) {
        const auto b0 = static_cast<unsigned char>(bytes[at]);
        const auto b1 = static_cast<unsigned char>(bytes[at + 1]);
        fuzzcheck::require((b1 & 0x80) == 0, "the server masked a frame");
        std::size_t header = 2;
        std::uint64_t length = b1 & 0x7F;
        if (length == 126 || length == 127) {
            const std::size_t extra = length == 126 ? 2 : 8;
            if (bytes.size() - at < header + extra)
                return; // cut short by the end of the stream
            length = 0;
            for (std::size_t i = 0; i < extra; ++i)
                length = (length << 8) | static_cast<unsigned char>(bytes[at + header + i]);
            header += extra;
        }
        if (bytes.size() - at - header < length)
            return;
        const std::string payload = bytes.substr(at + header, std::size_t(length));
        const int opcode = b0 & 0x0F;
        if (opcode == 1) {
            fuzzcheck::require(fuzzcheck::isValidUtf8(payload), "text frame is not valid UTF-8", payload);
            fuzzcheck::require(fuzzcheck::isValidJson(payload), "text frame is not valid JSON", payload);
        } else if (opcode == 8 && payload.size() >= 2) {
            const int code = (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
            fuzzcheck::require(code >= 1000 && code < 5000 && code != 1004 && code != 1005 && code != 1006 &&
                                   code != 1015,
                               "close frame with a code that may not be sent", payload);
        } else {
            fuzzcheck::require(opcode == 2 || opcode == 8 || opcode == 9 || opcode == 10 || opcode == 0,
                               "frame with a reserved opcode");
        }
        at += header + std::size_t(length);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::uint16_t port = serverPort();
    fuzzinput::ByteScript input(data, size);
    const int mode = input.number<int>(0, 2);
    const int fd = connectTo(port);

    if (mode == 0) {
        // The upgrade request is the input.
        sendAll(fd, input.rest());
        ::shutdown(fd, SHUT_WR);
        const std::string answer = readToEnd(fd);
        fuzzcheck::require(answer.empty() || answer.compare(0, 9, "HTTP/1.1 ") == 0,
                           "answer to a request is not an HTTP status line", answer);
        ::close(fd);
        return 0;
    }

    const std::string resources[] = { "/vav/3", "/vav/3?appid=com.example.fuzz" };
    sendAll(fd, upgradeRequest(resources[input.flag() ? 1 : 0]));
    const std::string answer = readToEnd(fd, true);
    const std::size_t end = answer.find("\r\n\r\n");
    fuzzcheck::require(answer.compare(0, 12, "HTTP/1.1 101") == 0 && end != std::string::npos,
                       "a proper upgrade request was not admitted", answer);
    std::string frames;
    if (mode == 1) {
        frames = input.rest();
    } else {
        while (input.left() > 0) {
            const int opcode = input.flag() ? 1 : input.number<int>(0, 15);
            frames += maskedFrame(opcode, input.text(1024));
        }
    }
    sendAll(fd, frames);
    ::shutdown(fd, SHUT_WR);
    checkFrames(answer.substr(end + 4) + readToEnd(fd));
    ::close(fd);
    return 0;
}
