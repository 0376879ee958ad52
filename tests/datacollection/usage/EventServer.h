#pragma once

#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <string>
#include <vector>

namespace usagetest {

// The loopback HTTP server of event_server.py on Debian's python3: every
// request it reads is logged with its exact bytes.
class EventServer {
public:
    EventServer();
    // Ends the server (its stdin closes).
    ~EventServer();

    int port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // "answer 200|500|close|none", "hold", "release"; returns once applied.
    void command(const std::string& line);

    // Every request logged so far, whole (head and body).
    std::vector<std::string> requests() const;
    // Waits until at least `count` requests are logged.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    // The script's verdict per logged body: "ok" or what is wrong.
    std::vector<std::string> checkBodies() const;

private:
    // Requests logged so far; reads only what was added since the last call.
    std::size_t countLogged() const;

    QTemporaryDir dir_;
    QString log_;
    QProcess process_;
    int port_ = 0;
    mutable qint64 counted_ = 0;
    mutable std::size_t lines_ = 0;
};

// The body of an HTTP request (after the empty line).
std::string bodyOf(const std::string& request);

// Sets or unsets an environment variable for the object's lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value);
    ~ScopedEnv();

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

// The number of threads of this process.
int threadCount();

} // namespace usagetest
