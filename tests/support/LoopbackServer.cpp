/*
 * Runs a Python server script as a child process and steers it over pipes: its first output line
 * is the port, and each command written to its input is confirmed by a "done" line. answer() packs
 * a route into such a command, and the Answer factories fill in what it packs. Requests are read
 * back from a log file in the temporary folder, without asking the server. The waits block and
 * need no Qt event loop.
 */
#include "tests/support/LoopbackServer.h"

#include "tests/support/Eventually.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace vavtest {

namespace {

const char* const kPython = "/usr/bin/python3";

} // namespace

LoopbackServer::LoopbackServer(Scheme scheme)
    : scheme_(scheme)
{
    log_ = dir_.filePath(QStringLiteral("requests.log"));
    QStringList arguments{QStringLiteral(VAV_LOOPBACK_SERVER_SCRIPT), QStringLiteral("serve"), log_};
    if (scheme == Scheme::Https)
        arguments << QStringLiteral("--tls") << dir_.path();
    // The script's errors go straight to the test's own output, and standard output stays free for
    // the protocol.
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(kPython, arguments);
    if (!process_.waitForStarted(30000))
        throw std::runtime_error("loopback_server.py did not start");
    // Ready data need not be a whole line, so the wait repeats until there is one. The 60 seconds
    // apply to each wait, not to the sum.
    while (!process_.canReadLine()) {
        if (!process_.waitForReadyRead(60000))
            throw std::runtime_error("loopback_server.py printed no port");
    }
    // Text that is not a number becomes 0 and is refused like a missing port.
    port_ = process_.readLine().trimmed().toInt();
    if (port_ <= 0)
        throw std::runtime_error("loopback_server.py printed no port");
}

// The closed input is the signal to finish; a script still running after 30 seconds is killed.
LoopbackServer::~LoopbackServer()
{
    process_.closeWriteChannel();
    if (!process_.waitForFinished(30000)) {
        process_.kill();
        process_.waitForFinished(30000);
    }
}

// Returns only when the script has echoed the command, so a request sent afterwards meets the new
// route. Other output lines before the echo are skipped: "route abc" waits for "done route abc".
// The line must hold no newline and end in no white space, or the echo would never match.
void LoopbackServer::command(const std::string& line)
{
    process_.write(QByteArray::fromStdString(line + "\n"));
    process_.waitForBytesWritten(30000);
    const QByteArray expected = QByteArray::fromStdString("done " + line);
    for (;;) {
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(60000))
                throw std::runtime_error("loopback_server.py did not apply " + line);
        }
        if (process_.readLine().trimmed() == expected)
            return;
    }
}

LoopbackServer::Answer LoopbackServer::Answer::reply(int status, std::string body,
                                                    std::vector<std::pair<std::string, std::string>> headers)
{
    Answer out;
    out.status = status;
    out.body = std::move(body);
    out.headers = std::move(headers);
    return out;
}

LoopbackServer::Answer LoopbackServer::Answer::redirect(int status, const std::string& location)
{
    return reply(status, {}, {{"Location", location}});
}

// The status and body play no part in this mode's meaning; answer() sends it under the name
// "none".
LoopbackServer::Answer LoopbackServer::Answer::stall()
{
    Answer out;
    out.mode = Mode::Stall;
    return out;
}

LoopbackServer::Answer LoopbackServer::Answer::close()
{
    Answer out;
    out.mode = Mode::Close;
    return out;
}

LoopbackServer::Answer LoopbackServer::Answer::gzipped(int status, std::string body)
{
    Answer out = reply(status, std::move(body));
    out.gzip = true;
    return out;
}

// Only the inflated size goes to the script, so the test never holds the data itself.
LoopbackServer::Answer LoopbackServer::Answer::gzipBomb(std::uint64_t inflatedBytes)
{
    Answer out = reply(200);
    out.gzipOfZeros = inflatedBytes;
    return out;
}

LoopbackServer::Answer LoopbackServer::Answer::dripping(std::string body, std::chrono::milliseconds interval)
{
    Answer out = reply(200, std::move(body));
    out.drip = interval;
    return out;
}

// Empty for a plain HTTP server, and also when the file cannot be opened.
QByteArray LoopbackServer::certificate() const
{
    if (scheme_ != Scheme::Https)
        return {};
    QFile file(dir_.filePath(QStringLiteral("cert.pem")));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void LoopbackServer::answer(const std::string& path, const Answer& answer)
{
    QJsonObject route;
    route[QStringLiteral("path")] = QString::fromStdString(path);
    route[QStringLiteral("mode")] = answer.mode == Answer::Mode::Reply ? QStringLiteral("reply")
                                    : answer.mode == Answer::Mode::Close ? QStringLiteral("close")
                                                                         : QStringLiteral("none");
    route[QStringLiteral("status")] = answer.status;
    // The body may hold any bytes, which a JSON string cannot carry, so it travels as base64.
    route[QStringLiteral("body")] = QString::fromLatin1(QByteArray::fromStdString(answer.body).toBase64());
    QJsonArray headers;
    // An array of pairs, not an object, keeps the order of the headers and lets a name occur
    // twice.
    for (const auto& header : answer.headers)
        headers.append(QJsonArray{QString::fromStdString(header.first), QString::fromStdString(header.second)});
    route[QStringLiteral("headers")] = headers;
    if (answer.gzip)
        route[QStringLiteral("gzip")] = true;
    if (answer.gzipOfZeros > 0)
        route[QStringLiteral("gzip_zeros")] = double(answer.gzipOfZeros);
    // The script gets seconds: 250 ms becomes 0.25. A zero interval leaves the key out.
    if (answer.drip.count() > 0)
        route[QStringLiteral("drip")] = double(answer.drip.count()) / 1000.0;
    // Encoding the whole JSON text once more gives one word without spaces or newlines, as
    // command() needs.
    command("route " + QJsonDocument(route).toJson(QJsonDocument::Compact).toBase64().toStdString());
}

std::vector<std::string> LoopbackServer::requests() const
{
    std::vector<std::string> out;
    QFile file(log_);
    if (!file.open(QIODevice::ReadOnly))
        return out;
    // {"raw": "<base64>"} per line.
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        // In {"raw": "R0VU"} the separator starts at 6 and the last quote is at 13, so the 4
        // characters from 9 are decoded, giving "GET".
        const int start = line.indexOf(": \"");
        const int end = line.lastIndexOf('"');
        if (!line.endsWith('\n') || start < 0 || end <= start + 3)
            break; // a line still being written
        out.push_back(QByteArray::fromBase64(line.mid(start + 3, end - start - 3)).toStdString());
    }
    return out;
}

// Takes what stands between the first two spaces: "GET /a?b=1 HTTP/1.1" gives "/a?b=1". A request
// without them gives an empty string, so the indices still match those of requests().
std::vector<std::string> LoopbackServer::targets() const
{
    std::vector<std::string> out;
    for (const std::string& request : requests()) {
        const std::size_t start = request.find(' ');
        const std::size_t end = start == std::string::npos ? start : request.find(' ', start + 1);
        out.push_back(end == std::string::npos ? std::string() : request.substr(start + 1, end - start - 1));
    }
    return out;
}

// Reads only what was added since the last call and counts complete lines. After "aaa\nbb" the
// count grows by 1 and the position by 4; "bb" is read again next time. Although const, it updates
// the stored position and count, so two threads must not call it at once.
std::size_t LoopbackServer::countLogged() const
{
    QFile file(log_);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(counted_))
        return lines_;
    const QByteArray added = file.readAll();
    const int lastEnd = added.lastIndexOf('\n');
    if (lastEnd >= 0) {
        lines_ += static_cast<std::size_t>(added.left(lastEnd + 1).count('\n'));
        counted_ += lastEnd + 1;
    }
    return lines_;
}

// `count` is the total since the server started: to wait for one more request, pass the present
// total plus one. Qt events are not processed meanwhile, so a client living on this thread's event
// loop would make no progress.
bool LoopbackServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const
{
    // Bodies may be large: the wait counts lines and decodes nothing.
    return vavtest::eventually([&] { return countLogged() >= count; }, timeout);
}

// Runs the script a second time, as a separate process, over the same log. Each non-empty output
// line is one verdict; a check that could not start gives none, so compare the number of verdicts
// as well.
std::vector<std::string> LoopbackServer::checkBodies() const
{
    QProcess check;
    check.start(kPython, {QStringLiteral(VAV_LOOPBACK_SERVER_SCRIPT), QStringLiteral("check"), log_});
    check.waitForFinished(60000);
    std::vector<std::string> verdicts;
    for (const QByteArray& line : check.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            verdicts.push_back(line.toStdString());
    }
    return verdicts;
}

// Returns the bytes after the first blank line as they were sent, with no transfer encoding
// undone. A request without a blank line gives an empty string, just like an empty body.
std::string bodyOf(const std::string& request)
{
    const std::size_t end = request.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : request.substr(end + 4);
}

// Counts all threads of this process, those of libraries included, as the kernel reports them; -1
// means the entry was not found.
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
    return -1;
}

} // namespace vavtest

#if defined(VAV_TSAN) && defined(VAV_TSAN_SUPPRESSIONS)
// Qt (QProcess here) is not instrumented; the bridge tests' suppressions say
// what that means. TSAN_OPTIONS from the environment still apply. Weak: the
// bridge tests' support names the same file, and a program may link both.
extern "C" __attribute__((weak)) const char* __tsan_default_options()
{
    // The macro must be a string literal: the two parts are joined at compile time, so the pointer
    // stays valid for the whole run.
    return "suppressions=" VAV_TSAN_SUPPRESSIONS;
}
#endif
