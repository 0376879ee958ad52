#pragma once

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vavtest {

// The loopback HTTP server of loopback_server.py on Debian's python3: every
// request it reads is logged with its exact bytes. Unless told otherwise it
// answers 200 with an empty body. Over HTTPS it shows a throw-away
// certificate for 127.0.0.1, made by openssl when the server starts, that
// only a client given certificate() trusts.
class LoopbackServer {
public:
    enum class Scheme { Http, Https };

    // How the server answers the requests for one path.
    struct Answer {
        enum class Mode {
            Reply, // the status, headers and body below
            Close, // closes the connection without a word
            Stall, // keeps the connection open and never answers
        };
        Mode mode = Mode::Reply;
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        // The body goes gzip-compressed, with "Content-Encoding: gzip",
        // whatever the request asked for.
        bool gzip = false;
        // Instead of the body: the gzip of this many zero bytes.
        std::uint64_t gzipOfZeros = 0;
        // The body goes chunked, one byte per chunk, one chunk per interval.
        std::chrono::milliseconds drip{0};

        static Answer reply(int status, std::string body = {},
                            std::vector<std::pair<std::string, std::string>> headers = {});
        static Answer redirect(int status, const std::string& location);
        static Answer stall();
        static Answer close();
        static Answer gzipped(int status, std::string body);
        // A small body that inflates to `inflatedBytes`.
        static Answer gzipBomb(std::uint64_t inflatedBytes);
        static Answer dripping(std::string body, std::chrono::milliseconds interval);
    };

    explicit LoopbackServer(Scheme scheme = Scheme::Http);
    // Ends the server (its stdin closes).
    ~LoopbackServer();

    int port() const { return port_; }
    std::string url() const
    {
        return (scheme_ == Scheme::Https ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
    }
    // The PEM certificate an HTTPS server shows, which is its own CA; empty
    // over HTTP.
    QByteArray certificate() const;

    // How every request without an answer of its own is answered:
    // "answer 200|500|close|none", "hold", "release"; returns once applied.
    void command(const std::string& line);
    // Answers requests for `path` (the whole target, or the target without
    // its query) so from now on; returns once applied.
    void answer(const std::string& path, const Answer& answer);

    // Every request logged so far, whole (head and body).
    std::vector<std::string> requests() const;
    // The request target ("/a?b") of every request logged so far.
    std::vector<std::string> targets() const;
    // Waits until at least `count` requests are logged.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    // The script's verdict per logged body: "ok" or what is wrong.
    std::vector<std::string> checkBodies() const;

private:
    // Requests logged so far; reads only what was added since the last call.
    std::size_t countLogged() const;

    QTemporaryDir dir_;
    Scheme scheme_;
    QString log_;
    QProcess process_;
    int port_ = 0;
    mutable qint64 counted_ = 0;
    mutable std::size_t lines_ = 0;
};

// The body of an HTTP request (after the empty line).
std::string bodyOf(const std::string& request);

// The number of threads of this process.
int threadCount();

} // namespace vavtest
