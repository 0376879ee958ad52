/*
 * Runs a Python script as a child process that serves HTTP on a loopback port, and reads back what
 * it logged. The script prints its port first; after that, commands go to its stdin and are
 * confirmed on its stdout, while requests come back only through a log file in the object's
 * temporary directory. Reading whole requests and counting them are separate passes over that log,
 * and both leave out a last line that has no newline yet. Helpers for splitting requests,
 * environment variables and thread counts follow.
 */
#include "tests/datacollection/usage/EventServer.h"

#include "tests/support/Eventually.h"

#include <QFile>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace usagetest {

namespace {

const char* const kPython = "/usr/bin/python3";

} // namespace

EventServer::EventServer()
{
    log_ = dir_.filePath(QStringLiteral("requests.log"));
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(kPython, {QStringLiteral(VAV_EVENT_SERVER_SCRIPT), QStringLiteral("serve"), log_});
    if (!process_.waitForStarted(30000))
        throw std::runtime_error("event_server.py did not start");
    // Output can arrive in pieces, so this waits for a whole line; a port cut short would still
    // parse as a number.
    while (!process_.canReadLine()) {
        if (!process_.waitForReadyRead(60000))
            throw std::runtime_error("event_server.py printed no port");
    }
    port_ = process_.readLine().trimmed().toInt();
    if (port_ <= 0)
        throw std::runtime_error("event_server.py printed no port");
}

EventServer::~EventServer()
{
    // The end of stdin is the script's signal to finish; kill is the fallback, and the second wait
    // lets the killed process be collected before process_ is destroyed.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(30000)) {
        process_.kill();
        process_.waitForFinished(30000);
    }
}

void EventServer::command(const std::string& line)
{
    process_.write(QByteArray::fromStdString(line + "\n"));
    process_.waitForBytesWritten(30000);
    // Other output lines are skipped until the echo matches. The reply is trimmed but the expected
    // text is not, so a command ending in a space would never match.
    const QByteArray expected = QByteArray::fromStdString("done " + line);
    for (;;) {
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(60000))
                throw std::runtime_error("event_server.py did not apply " + line);
        }
        if (process_.readLine().trimmed() == expected)
            return;
    }
}

std::vector<std::string> EventServer::requests() const
{
    std::vector<std::string> out;
    QFile file(log_);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    // {"raw": "<base64>"} per line.
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        const int start = line.indexOf(": \"");
        const int end = line.lastIndexOf('"');
        // For {"raw": "QUI="} start is 6 and end is 13, so the 4 characters from index 9 are
        // decoded, giving AB.
        if (!line.endsWith('\n') || start < 0 || end <= start + 3)
            break; // a line still being written
        out.push_back(QByteArray::fromBase64(line.mid(start + 3, end - start - 3)).toStdString());
    }
    return out;
}

std::size_t EventServer::countLogged() const
{
    QFile file(log_);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(counted_))
        return lines_;
    const QByteArray added = file.readAll();
    const int lastEnd = added.lastIndexOf('\n');
    // Only whole lines count: for "a\nb\nc" lines_ grows by 2 and counted_ by 4, so the next call
    // reads "c" again.
    if (lastEnd >= 0) {
        lines_ += static_cast<std::size_t>(added.left(lastEnd + 1).count('\n'));
        counted_ += lastEnd + 1;
    }
    return lines_;
}

bool EventServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    // Bodies may be large: the wait counts lines and decodes nothing.
    return vavtest::eventually([&] { return countLogged() >= count; }, timeout);
}

std::vector<std::string> EventServer::checkBodies() const
{
    QProcess check;
    check.start(kPython, {QStringLiteral(VAV_EVENT_SERVER_SCRIPT), QStringLiteral("check"), log_});
    check.waitForFinished(60000);
    std::vector<std::string> verdicts;
    for (const QByteArray& line : check.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            verdicts.push_back(line.toStdString());
    }
    return verdicts;
}

std::string bodyOf(const std::string& request)
{
    const std::size_t end = request.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : request.substr(end + 4);
}

ScopedEnv::ScopedEnv(const char* name, const char* value)
    : name_(name)
{
    if (const char* old = std::getenv(name)) {
        had_ = true;
        // Copied before the variable changes, since setenv may invalidate the pointer from getenv.
        // had_ keeps a variable set to empty distinct from an unset one.
        old_ = old;
    }
    if (value)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (had_)
        ::setenv(name_.c_str(), old_.c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

int threadCount()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "Threads:") {
            int count = 0;
            status >> count;
            return count;
        }
    }
    // Reached when the status file cannot be read or has no such key.
    return -1;
}

} // namespace usagetest

#if defined(__SANITIZE_THREAD__) && defined(VAV_TSAN_SUPPRESSIONS)
// Qt (QProcess here) is not instrumented; the bridge tests' suppressions say
// what that means. TSAN_OPTIONS from the environment still apply.
extern "C" const char* __tsan_default_options()
{
    return "suppressions=" VAV_TSAN_SUPPRESSIONS;
}
#endif
