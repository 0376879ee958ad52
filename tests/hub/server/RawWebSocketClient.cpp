/*
 * Speaks the client side of WebSocket by hand over loopback TCP, in two separate ways. The methods
 * of RawWebSocketClient share one descriptor and one buffer of unread bytes: their reads all go
 * through readExact, which serves from the buffer first, so bytes that arrive behind the HTTP head
 * or a frame wait for the next call. An upgrade belongs before any frame, though nothing here
 * enforces that order. upgradeAsUser instead forks a child that changes user, connects and relays
 * the answer through a pipe, which the parent decodes once the child has exited. Failures come
 * back as 0, false or an empty answer.
 */
#include "tests/hub/server/RawWebSocketClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <cstdlib>
#include <random>

namespace servertest {

int RawWebSocketClient::Frame::closeCode() const
{
    // The code is the first two payload bytes, high byte first: 0x03 0xE8 gives 1000. The casts
    // keep a byte such as 0xE8 from being sign-extended.
    if (opcode != 8 || payload.size() < 2)
        return 0;
    return (static_cast<unsigned char>(payload[0]) << 8) | static_cast<unsigned char>(payload[1]);
}

RawWebSocketClient::RawWebSocketClient(std::uint16_t port, int receiveBuffer)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return;
    // Set before connect, because the TCP window is negotiated from the buffer size when the
    // connection is made.
    if (receiveBuffer > 0)
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect resets fd_ to -1, which is how connected() and the senders learn of it.
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        close();
}

RawWebSocketClient::~RawWebSocketClient()
{
    close();
}

void RawWebSocketClient::close()
{
    // The test and the reset to -1 make a second call harmless, as when the destructor follows an
    // explicit close. Bytes already in pending_ can still be read afterwards.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

namespace {

bool sendAll(int fd, const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL, writing to a
        // connection the server has closed would raise SIGPIPE and end the test program.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += std::size_t(n);
    }
    return true;
}

} // namespace

int RawWebSocketClient::upgrade(const std::string& resource)
{
    return upgradeWith("GET " + resource +
                       " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
}

bool RawWebSocketClient::sendRaw(const std::string& bytes)
{
    return fd_ >= 0 && sendAll(fd_, bytes);
}

int RawWebSocketClient::upgradeWith(const std::string& request)
{
    if (fd_ < 0)
        return 0;
    if (!sendAll(fd_, request))
        return 0;
    // One deadline covers the whole head, so a server that trickles bytes cannot stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        std::string byte;
        // Taking one byte at a time stops exactly behind the blank line; frames sent right after
        // the head stay in pending_ for readFrame.
        if (!readExact(byte, 1, deadline))
            return 0;
        head += byte;
    }
    // "HTTP/1.1 101 Switching Protocols"
    const auto space = head.find(' ');
    if (space == std::string::npos)
        return 0;
    return std::atoi(head.c_str() + space + 1);
}

bool RawWebSocketClient::sendText(const std::string& text)
{
    return sendFrame(1, text);
}

std::string RawWebSocketClient::maskedFrame(int opcode, const std::string& text)
{
    std::string frame;
    // 0x80 marks the final fragment, so a text frame starts with 0x81.
    frame += char(0x80 | opcode);
    // The length has three forms, and 0x80 in its first byte announces the mask. 5 bytes give
    // 0x85; 300 bytes give 0xFE, 0x01, 0x2C; from 65536 on, eight bytes follow, high byte first.
    if (text.size() < 126) {
        frame += char(0x80 | text.size());
    } else if (text.size() <= 0xFFFF) {
        frame += char(0x80 | 126);
        frame += char(text.size() >> 8);
        frame += char(text.size() & 0xFF);
    } else {
        frame += char(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += char((std::uint64_t(text.size()) >> shift) & 0xFF);
    }
    // Each thread has its own generator, seeded once, so threads building frames share no state.
    thread_local std::mt19937 random(std::random_device{}());
    char mask[4];
    for (char& m : mask)
        m = char(random() & 0xFF);
    frame.append(mask, 4);
    // The four mask bytes repeat over the payload; the receiver applies the same XOR to undo it.
    for (std::size_t i = 0; i < text.size(); ++i)
        frame += char(text[i] ^ mask[i % 4]);
    return frame;
}

bool RawWebSocketClient::sendFrame(int opcode, const std::string& text)
{
    return fd_ >= 0 && sendAll(fd_, maskedFrame(opcode, text));
}

bool RawWebSocketClient::readExact(std::string& out, std::size_t size, std::chrono::steady_clock::time_point deadline)
{
    // Either `size` bytes are handed out or none: on failure, what has arrived stays in pending_.
    // Buffered bytes are served even when the deadline has passed or the socket is closed.
    while (pending_.size() < size) {
        if (fd_ < 0)
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The rest is cut to whole milliseconds, so less than one millisecond left counts as a
        // time-out.
        if (left.count() <= 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buffer[65536];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Both an orderly end (0) and an error set ended_; a time-out does not, and waitForEnd
        // relies on that difference.
        if (n <= 0) {
            ended_ = true;
            return false;
        }
        pending_.append(buffer, std::size_t(n));
    }
    out = pending_.substr(0, size);
    pending_.erase(0, size);
    return true;
}

std::optional<RawWebSocketClient::Frame> RawWebSocketClient::readFrame(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string head;
    if (!readExact(head, 2, deadline))
        return std::nullopt;
    Frame frame;
    // The final-fragment bit is dropped, so fragments of one message come back as separate frames.
    frame.opcode = static_cast<unsigned char>(head[0]) & 0x0F;
    // Frames from a server are unmasked, so no mask key is read after the length.
    std::uint64_t length = static_cast<unsigned char>(head[1]) & 0x7F;
    if (length >= 126) {
        std::string extended;
        if (!readExact(extended, length == 126 ? 2 : 8, deadline))
            return std::nullopt;
        // 126 and 127 only say how many length bytes follow: 0x01 0x2C builds up to 300.
        length = 0;
        for (const char c : extended)
            length = (length << 8) | static_cast<unsigned char>(c);
    }
    if (!readExact(frame.payload, std::size_t(length), deadline))
        return std::nullopt;
    return frame;
}

std::optional<std::string> RawWebSocketClient::readText(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Skipped frames use up the same time-out, as the rest is worked out again for each one.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const auto frame = readFrame(left);
        if (!frame)
            return std::nullopt;
        if (frame->opcode == 1)
            return frame->payload;
    }
}

bool RawWebSocketClient::waitForEnd(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string ignored;
    while (readExact(ignored, 1, deadline)) {
    }
    // Not the clock: a wait cut short by rounding is no end of the stream.
    return ended_;
}

namespace {

// Exit codes for failures before the connection stands. Everything later exits with 0, which the
// parent reads as connected.
constexpr int kChildNoUser = 3;
constexpr int kChildNoConnection = 4;

// The child's part: system calls only (the parent has threads; nothing that
// may take a lock they held at the fork).
[[noreturn]] void answerAsUser(std::uint16_t port, unsigned uid, const std::string& request, int out,
                               std::chrono::milliseconds timeout)
{
    // The group goes first: once the user is no longer root, setgid would be refused. `uid` serves
    // as the group number too.
    if (::setgid(uid) != 0 || ::setuid(uid) != 0)
        ::_exit(kChildNoUser);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ::_exit(kChildNoConnection);
    for (std::size_t sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            ::_exit(0);
        sent += std::size_t(n);
    }
    timespec start{};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    char buffer[4096];
    for (;;) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        // The nanosecond part may be negative: 1 s and -400000000 ns give 1000 - 400 = 600 ms.
        const long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        pollfd ready{fd, POLLIN, 0};
        if (elapsed >= timeout.count() || ::poll(&ready, 1, int(timeout.count() - elapsed)) <= 0)
            ::_exit(0);
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            // The end: a zero-length write tells the parent.
            const char end = 'E';
            (void)!::write(out, &end, 1);
            ::_exit(0);
        }
        // Each chunk goes out as "D", its length in two bytes, its bytes.
        const unsigned char head[3] = {'D', static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n & 0xFF)};
        // A chunk is at most 4096 bytes, so two length bytes are enough.
        if (::write(out, head, 3) != 3 || ::write(out, buffer, std::size_t(n)) != n)
            ::_exit(0);
    }
}

} // namespace

OtherUserAnswer upgradeAsUser(std::uint16_t port, unsigned uid, const std::string& resource,
                              std::chrono::milliseconds timeout)
{
    OtherUserAnswer answer;
    // Built before the fork, so that the child need not allocate memory.
    const std::string request = "GET " + resource +
        " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return answer;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        answerAsUser(port, uid, request, pipeEnds[1], timeout);
    }
    ::close(pipeEnds[1]);
    std::string stream;
    char buffer[4096];
    // The pipe is drained before waitpid; a child blocked on a full pipe would otherwise never
    // exit. The read ends once the write ends are closed, at once if the fork failed.
    for (;;) {
        const ssize_t n = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        stream.append(buffer, std::size_t(n));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return answer;
    answer.connected = WEXITSTATUS(status) == 0;
    // Records may be split across reads, so they are decoded from the joined stream. Without an
    // "E" record, `ended` stays false.
    for (std::size_t at = 0; at < stream.size();) {
        if (stream[at] == 'E') {
            answer.ended = true;
            break;
        }
        if (stream[at] != 'D' || at + 3 > stream.size())
            break;
        const std::size_t size =
            (std::size_t(static_cast<unsigned char>(stream[at + 1])) << 8) | static_cast<unsigned char>(stream[at + 2]);
        // If the last record was cut short, substr yields what is there, and `at` then passes the
        // end and stops the loop.
        answer.bytes += stream.substr(at + 3, size);
        at += 3 + size;
    }
    return answer;
}

int OtherUserAnswer::status() const
{
    const auto space = bytes.find(' ');
    return bytes.rfind("HTTP/", 0) == 0 && space != std::string::npos ? std::atoi(bytes.c_str() + space + 1) : 0;
}

namespace {

// Where the head ends and how long the body is.
std::pair<std::size_t, std::size_t> bodyOf(const std::string& bytes)
{
    const auto end = bytes.find("\r\n\r\n");
    // With no complete head, the start lies at the end of the bytes, so body() and afterBody() are
    // both empty.
    if (end == std::string::npos)
        return {bytes.size(), 0};
    std::size_t length = 0;
    const std::string key = "\r\nContent-Length: ";
    const auto at = bytes.find(key);
    // A match behind the head belongs to the body and is ignored.
    if (at != std::string::npos && at < end)
        length = std::size_t(std::atol(bytes.c_str() + at + key.size()));
    // Cut to what arrived: a declared length of 10 with 4 bytes received gives 4.
    return {end + 4, std::min(length, bytes.size() - end - 4)};
}

} // namespace

std::string OtherUserAnswer::body() const
{
    const auto [start, length] = bodyOf(bytes);
    return bytes.substr(start, length);
}

std::string OtherUserAnswer::afterBody() const
{
    const auto [start, length] = bodyOf(bytes);
    return bytes.substr(start + length);
}

} // namespace servertest
