#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace servertest {

// A WebSocket client on a plain socket, written from the protocol's rules and
// nothing else, for clients a library would not let us be: one that never
// reads, one that sends what it likes. Talks to 127.0.0.1 only. Every wait
// has a time-out; nothing here throws.
class RawWebSocketClient {
public:
    struct Frame {
        int opcode = 0; // 1 text, 2 binary, 8 close, 10 pong
        std::string payload;
        // For a close frame: its status code, or 0 when it carries none.
        int closeCode() const;
    };

    // Connects; `receiveBuffer` > 0 shrinks the socket's receive buffer
    // first, so that a client that does not read soon stops the sender.
    explicit RawWebSocketClient(std::uint16_t port, int receiveBuffer = 0);
    ~RawWebSocketClient();
    RawWebSocketClient(const RawWebSocketClient&) = delete;
    RawWebSocketClient& operator=(const RawWebSocketClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    // Sends the upgrade request for `resource` and returns the HTTP status of
    // the answer, or 0 when none came.
    int upgrade(const std::string& resource = "/vav/3");
    // The same for a request of the caller's own (any protocol version).
    int upgradeWith(const std::string& request);
    // One masked frame, any length: a text frame, or any opcode (9 ping).
    bool sendText(const std::string& text);
    bool sendFrame(int opcode, const std::string& payload);
    // A masked frame as a client sends it, for sending many at once.
    static std::string maskedFrame(int opcode, const std::string& payload);
    // Bytes as they are.
    bool sendRaw(const std::string& bytes);
    // The next frame, or nothing on a time-out or the end of the stream.
    std::optional<Frame> readFrame(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The next text frame, skipping others.
    std::optional<std::string> readText(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // True when the server ends the stream (after any frames) within `timeout`.
    bool waitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void close();

private:
    bool readExact(std::string& out, std::size_t size, std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    std::string pending_;
    // The server ended the stream (or it failed).
    bool ended_ = false;
};

// What a client of another user is sent: a child process takes user `uid`
// (which needs root) before it connects, asks for the upgrade of `resource`
// and reads until the server ends the stream or `timeout` passes.
struct OtherUserAnswer {
    // The child took the user and connected.
    bool connected = false;
    // The server ended the stream within the time-out.
    bool ended = false;
    // Every byte the server sent.
    std::string bytes;
    // The HTTP status (0 when none came), the body its Content-Length
    // gives, and whatever came after that.
    int status() const;
    std::string body() const;
    std::string afterBody() const;
};
OtherUserAnswer upgradeAsUser(std::uint16_t port, unsigned uid, const std::string& resource = "/vav/3",
                              std::chrono::milliseconds timeout = std::chrono::seconds(20));

} // namespace servertest
