// bench-pipeline: how fast armband data goes from the simulated dongle through
// the hub and the SDK WebSocket server to local clients, and what it costs.
//
// The process tree: this program, vav-dongle-sim (armbands streaming EMG at
// 200 Hz and IMU at 50 Hz; it stamps each notification it writes to the pty
// with CLOCK_MONOTONIC), vav-sdk-host (the hub and the SDK server, one
// process, whose CPU time is read from /proc) and WebSocket clients in this
// process (by default sharing one I/O thread, the cheapest sink) that note
// when each event arrives.
// Each run is then repeated against a bare websocketpp broadcast of the same
// bytes at the same times to the same number of clients (this program again,
// with --bare-server), the reference for the server's throughput.
//
// Run with --help for the options; a default run takes about a minute.

#include "bench/pipeline/BareBroadcast.h"
#include "bench/pipeline/BenchClient.h"
#include "bench/pipeline/ChildProcess.h"
#include "bench/pipeline/ClientGroup.h"
#include "bench/pipeline/ProcessCpu.h"
#include "bench/pipeline/WriteStamps.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vavbench {
namespace {

constexpr int kEventsPerArmbandPerSecond = 200 + 50; // EMG samples + IMU
constexpr double kTargetP99Ms = 2.0;
constexpr double kTargetRatio = 0.5;
constexpr double kTargetIdlePercent = 0.5;
const char* const kAppId = "com.example.benchpipeline";

struct Settings {
    double seconds = 4.0;
    double warmupSeconds = 1.0;
    double idleSeconds = 6.0;
    std::vector<int> armbands{1, 8};
    std::vector<int> clients{1, 10};
    int clientThreads = 1; // 0: one per client
    bool quickAck = false;
    bool bare = true;
};

struct Result {
    int armbands = 0;
    int clients = 0;
    bool ran = false;
    std::string failure;
    double eventsPerSecond = 0;
    double offeredPerSecond = 0;
    std::size_t matched = 0;
    std::size_t unmatched = 0;
    double p50Ms = NAN;
    double p99Ms = NAN;
    double maxMs = NAN;
    // The same two legs apart, split at the event's own timestamp: the
    // simulator's write to the transport's receipt, and from there to the client.
    double toTransportP50Ms = NAN;
    double toTransportP99Ms = NAN;
    double afterTransportP50Ms = NAN;
    double afterTransportP99Ms = NAN;
    double serverCpu = NAN; // seconds of CPU per second
    double serverCpuTicks = NAN; // the same from /proc/<pid>/stat
    double serverEventsPerCpuSecond = NAN;
    bool bareRan = false;
    double bareEventsPerSecond = NAN;
    double bareCpu = NAN;
    double bareEventsPerCpuSecond = NAN;
    double bareP50Ms = NAN;
    double bareP99Ms = NAN;
    double bareMaxMs = NAN;
    double ratio = NAN;
};

const char* usage()
{
    return "usage: bench-pipeline [--seconds S] [--warmup S] [--idle-seconds S] [--armbands LIST]\n"
           "                      [--clients LIST] [--client-threads N] [--quick-ack] [--no-bare]\n"
           "  --seconds S         measuring window of each run (default 4)\n"
           "  --warmup S          streaming before the window opens (default 1)\n"
           "  --idle-seconds S    idle CPU window, 0 skips it (default 6)\n"
           "  --armbands LIST     armband counts, 1 to 8 (default 1,8)\n"
           "  --clients LIST      client counts, 1 to 60 (default 1,10)\n"
           "  --client-threads N  I/O threads the clients share, 0 for one each (default 1)\n"
           "  --quick-ack         clients acknowledge every TCP segment at once (TCP_QUICKACK)\n"
           "                      instead of delaying their acknowledgements as clients do\n"
           "  --no-bare           skip the bare websocketpp broadcast\n";
}

std::vector<int> parseList(const std::string& text, int low, int high)
{
    std::vector<int> values;
    std::stringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');) {
        char* end = nullptr;
        const long value = std::strtol(item.c_str(), &end, 10);
        if (item.empty() || *end != '\0' || value < low || value > high)
            throw std::invalid_argument("bad list \"" + text + "\": numbers from " + std::to_string(low) + " to "
                                        + std::to_string(high) + " expected");
        values.push_back(int(value));
    }
    if (values.empty())
        throw std::invalid_argument("empty list");
    return values;
}

double parseSeconds(const std::string& text, double low)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(value >= low) || value > 3600)
        throw std::invalid_argument("bad number of seconds \"" + text + "\"");
    return value;
}

void sleepSeconds(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

bool waitUntil(double seconds, const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// CPU time of a process so far, two ways: to the nanosecond (schedstat) and
// in clock ticks (stat).
struct CpuReading {
    double run = -1.0;
    double ticks = -1.0;
};

CpuReading readCpu(pid_t pid)
{
    return CpuReading{processRunSeconds(pid), processCpuSeconds(pid)};
}

// Seconds of CPU per second of wall time; NAN when a reading failed. The
// precise figure when there is one.
double cpuPerSecond(const CpuReading& start, const CpuReading& end, double wall, bool ticks)
{
    const double from = ticks ? start.ticks : start.run;
    const double to = ticks ? end.ticks : end.run;
    if (from < 0 || to < 0 || wall <= 0)
        return NAN;
    return (to - from) / wall;
}

std::string selfPath()
{
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

std::string afterPrefix(const std::string& line, const std::string& prefix)
{
    return line.substr(prefix.size());
}

double percentile(const std::vector<std::int64_t>& sorted, double fraction)
{
    if (sorted.empty())
        return NAN;
    const std::size_t index = std::min(sorted.size() - 1, std::size_t(std::ceil(fraction * double(sorted.size())) - 1));
    return double(sorted[index]) / 1e6;
}

// The connection handle of each armband, by MAC text, from the simulator's
// ARMBAND and (latest) CONNECTED lines.
std::map<std::string, int> connectionByMac(const std::vector<std::string>& lines)
{
    std::map<int, std::string> macByIndex;
    std::map<int, int> slotByIndex;
    for (const std::string& line : lines) {
        std::istringstream words(line);
        std::string word;
        int index = -1;
        words >> word >> index;
        if (word == "ARMBAND") {
            std::string mac;
            words >> mac;
            macByIndex[index] = mac;
        } else if (word == "CONNECTED") {
            int slot = -1;
            words >> slot;
            slotByIndex[index] = slot;
        }
    }
    std::map<std::string, int> result;
    for (const auto& [index, slot] : slotByIndex)
        result[macByIndex[index]] = slot;
    return result;
}

// `count` clients; the first keeps what it receives when `keepFirst`.
void connectClients(ClientGroup& group, const std::string& uri, int count, ClientOptions options, bool keepFirst)
{
    for (int i = 0; i < count; ++i) {
        options.keepMessages = keepFirst && i == 0;
        group.connect(uri, options);
    }
}

// The bare broadcast of `messages` to `clientCount` clients.
void runBare(const Settings& settings, const std::string& directory, const std::vector<TimedMessage>& messages,
             int clientCount, Result& result)
{
    const std::string script = directory + "/broadcast.txt";
    writeBroadcastScript(script, messages);
    ChildProcess server({selfPath(), "--bare-server", script, "--bare-clients", std::to_string(clientCount)});
    const auto listening = server.waitForLine("LISTENING ", std::chrono::seconds(10));
    if (!listening)
        throw std::runtime_error("the bare broadcast server did not start");
    const std::string uri = "ws://127.0.0.1:" + afterPrefix(*listening, "LISTENING ") + "/";
    ClientGroup group(settings.clientThreads);
    ClientOptions options;
    options.quickAck = settings.quickAck;
    connectClients(group, uri, clientCount, options, false);
    const auto& clients = group.clients();
    if (!waitUntil(10, [&] {
            return std::all_of(clients.begin(), clients.end(), [](const auto& c) { return c->isOpen(); });
        }))
        throw std::runtime_error("clients could not connect to the bare broadcast server");
    // The server starts 200 ms after the last connection opened.
    const CpuReading cpuStart = readCpu(server.pid());
    const std::uint64_t expected = std::uint64_t(messages.size()) * std::uint64_t(clientCount);
    const auto received = [&] {
        std::uint64_t total = 0;
        for (const auto& client : clients)
            total += client->messageCount();
        return total;
    };
    waitUntil(settings.seconds + 10, [&] { return received() >= expected; });
    const CpuReading cpuEnd = readCpu(server.pid());
    const std::uint64_t delivered = received();
    const auto started = server.waitForLine("STARTED ", std::chrono::seconds(1));
    const bool sent = server.waitForLine("SENT ", std::chrono::seconds(5)).has_value();
    std::int64_t lastArrival = 0;
    std::vector<std::vector<std::int64_t>> arrivals;
    for (const auto& client : clients) {
        lastArrival = std::max(lastArrival, client->lastArrivalNs());
        arrivals.push_back(client->arrivals());
    }
    group.close();
    server.stop();
    if (!started)
        throw std::runtime_error("the bare broadcast server never started sending");

    // Latency of the bare broadcast: from handing message k to websocketpp to
    // its receipt as message k of each client (a connection keeps order).
    if (sent) {
        std::vector<std::int64_t> sentNs;
        std::ifstream file(script + ".sent");
        for (std::int64_t ns; file >> ns;)
            sentNs.push_back(ns);
        std::vector<std::int64_t> latencies;
        for (const auto& times : arrivals) {
            for (std::size_t k = 0; k < times.size() && k < sentNs.size(); ++k)
                latencies.push_back(times[k] - sentNs[k]);
        }
        std::sort(latencies.begin(), latencies.end());
        result.bareP50Ms = percentile(latencies, 0.50);
        result.bareP99Ms = percentile(latencies, 0.99);
        result.bareMaxMs = latencies.empty() ? NAN : double(latencies.back()) / 1e6;
    }

    // Both from the replay's start to the last arrival.
    const double wall = double(lastArrival - std::strtoll(afterPrefix(*started, "STARTED ").c_str(), nullptr, 10)) / 1e9;
    result.bareRan = true;
    result.bareEventsPerSecond = double(delivered) / wall;
    result.bareCpu = cpuPerSecond(cpuStart, cpuEnd, wall, false);
    if (result.bareCpu > 0)
        result.bareEventsPerCpuSecond = double(delivered) / (cpuEnd.run - cpuStart.run);
    if (delivered < expected)
        std::fprintf(stderr, "bench-pipeline: the bare broadcast delivered %llu of %llu messages\n",
                     static_cast<unsigned long long>(delivered), static_cast<unsigned long long>(expected));
}

// One run: `clientCount` clients of the host, all asking for EMG.
Result runClients(const Settings& settings, const std::string& directory, const std::string& stampPath,
                  ChildProcess& simulator, ChildProcess& host, const std::string& uri, int armbands,
                  int clientCount)
{
    Result result;
    result.armbands = armbands;
    result.clients = clientCount;
    result.offeredPerSecond = double(armbands * kEventsPerArmbandPerSecond * clientCount);

    ClientGroup group(settings.clientThreads);
    ClientOptions options;
    options.requestEmg = true;
    options.quickAck = settings.quickAck;
    connectClients(group, uri, clientCount, options, true);
    const auto& clients = group.clients();
    const bool streaming = waitUntil(30, [&] {
        return std::all_of(clients.begin(), clients.end(), [&](const auto& c) {
            return c->isOpen() && c->connectedArmbands() >= std::size_t(armbands)
                   && c->successfulAcknowledgements() >= std::size_t(armbands)
                   && c->armbandsStreamingEmg() >= std::size_t(armbands);
        });
    });
    if (!streaming) {
        result.failure = "the clients did not all get EMG from every armband";
        return result;
    }
    sleepSeconds(settings.warmupSeconds);

    const std::int64_t start = monotonicNs();
    const CpuReading cpuStart = readCpu(host.pid());
    sleepSeconds(settings.seconds);
    const std::int64_t end = monotonicNs();
    const CpuReading cpuEnd = readCpu(host.pid());
    const double wall = double(end - start) / 1e9;

    std::uint64_t delivered = 0;
    for (const auto& client : clients)
        delivered += client->messagesBetween(start, end);
    result.ran = true;
    result.eventsPerSecond = double(delivered) / wall;
    result.serverCpu = cpuPerSecond(cpuStart, cpuEnd, wall, false);
    result.serverCpuTicks = cpuPerSecond(cpuStart, cpuEnd, wall, true);
    if (result.serverCpu > 0)
        result.serverEventsPerCpuSecond = double(delivered) / (cpuEnd.run - cpuStart.run);

    // Latency: each event's receipt against the write of its notification.
    sleepSeconds(0.1); // the simulator flushes its stamps after each burst of writes
    WriteStamps stamps;
    if (!stamps.load(stampPath, start - 2000000000, end)) {
        result.failure = "cannot read the simulator's write stamps";
        return result;
    }
    const std::map<std::string, int> connections = connectionByMac(simulator.lines());
    const std::map<std::uint32_t, std::string> macs = clients.front()->macByVav();
    const std::int64_t realtimeOffset = realtimeOffsetNs();
    std::vector<std::int64_t> latencies;
    std::vector<std::int64_t> toTransport;
    std::vector<std::int64_t> afterTransport;
    for (const auto& client : clients) {
        for (const Receipt& receipt : client->receiptsBetween(start, end)) {
            const auto mac = macs.find(receipt.vav);
            const auto connection = mac == macs.end() ? connections.end() : connections.find(mac->second);
            std::optional<std::int64_t> written;
            if (connection != connections.end())
                written = stamps.writeBefore(std::uint8_t(connection->second), receipt.kind, receipt.seq, receipt.ns,
                                             1000000000);
            if (written) {
                latencies.push_back(receipt.ns - *written);
                const std::int64_t transport = receipt.eventUs * 1000 - realtimeOffset;
                toTransport.push_back(transport - *written);
                afterTransport.push_back(receipt.ns - transport);
            }
            else
                ++result.unmatched;
        }
    }
    std::sort(latencies.begin(), latencies.end());
    result.matched = latencies.size();
    result.p50Ms = percentile(latencies, 0.50);
    result.p99Ms = percentile(latencies, 0.99);
    result.maxMs = latencies.empty() ? NAN : double(latencies.back()) / 1e6;
    std::sort(toTransport.begin(), toTransport.end());
    std::sort(afterTransport.begin(), afterTransport.end());
    result.toTransportP50Ms = percentile(toTransport, 0.50);
    result.toTransportP99Ms = percentile(toTransport, 0.99);
    result.afterTransportP50Ms = percentile(afterTransport, 0.50);
    result.afterTransportP99Ms = percentile(afterTransport, 0.99);

    const std::vector<TimedMessage> script = clients.front()->messagesReceivedBetween(start, end);
    group.close();

    if (settings.bare) {
        try {
            runBare(settings, directory, script, clientCount, result);
            if (result.serverEventsPerCpuSecond > 0 && result.bareEventsPerCpuSecond > 0)
                result.ratio = result.serverEventsPerCpuSecond / result.bareEventsPerCpuSecond;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "bench-pipeline: bare broadcast: %s\n", error.what());
        }
    }
    return result;
}

std::unique_ptr<ChildProcess> startSimulator(int armbands, const std::string& stampPath, std::string& port)
{
    std::vector<std::string> arguments{VAV_DONGLE_SIM_PATH, "--armbands", std::to_string(armbands)};
    if (!stampPath.empty()) {
        arguments.push_back("--stamp-writes");
        arguments.push_back(stampPath);
    }
    auto simulator = std::make_unique<ChildProcess>(arguments);
    if (!simulator->waitForLine("READY", std::chrono::seconds(10)))
        throw std::runtime_error("vav-dongle-sim did not start");
    const auto portLine = simulator->waitForLine("PORT ", std::chrono::seconds(1));
    if (!portLine)
        throw std::runtime_error("vav-dongle-sim reported no port");
    port = afterPrefix(*portLine, "PORT ");
    return simulator;
}

std::unique_ptr<ChildProcess> startHost(const std::string& dongle, int pair, std::string& listeningPort)
{
    auto host = std::make_unique<ChildProcess>(
        std::vector<std::string>{VAV_SDK_HOST_PATH, "--port", "0", "--pair", std::to_string(pair)},
        std::vector<std::string>{"VAV_CONNECT_DONGLE_PORT=" + dongle});
    const auto listening = host->waitForLine("LISTENING ", std::chrono::seconds(30));
    if (!listening)
        throw std::runtime_error("vav-sdk-host did not start listening");
    listeningPort = afterPrefix(*listening, "LISTENING ");
    return host;
}

// One run on a process tree of its own: a fresh simulator and host, so that
// the armbands' streams start as each connects, at unrelated times, as real
// armbands' do. (Restarted together by one set of clients they would tick in
// step, which batches the server's writes and flatters its figures.)
Result runScenario(const Settings& settings, const std::string& directory, int armbands, int clientCount)
{
    const std::string stampPath = directory + "/stamps.txt";
    std::string dongle;
    auto simulator = startSimulator(armbands, stampPath, dongle);
    std::string port;
    auto host = startHost(dongle, armbands, port);
    const std::string uri = "ws://127.0.0.1:" + port + "/vav/3?appid=" + kAppId;
    std::fprintf(stderr, "bench-pipeline: %d armband(s), %d client(s) ...\n", armbands, clientCount);
    Result result = runClients(settings, directory, stampPath, *simulator, *host, uri, armbands, clientCount);
    if (!result.failure.empty())
        std::fprintf(stderr, "bench-pipeline: %s\n", result.failure.c_str());
    host->stop();
    simulator->stop();
    return result;
}

struct Idle {
    double cpu = NAN;
    double cpuTicks = NAN;
};

Idle measureIdle(const Settings& settings)
{
    std::fprintf(stderr, "bench-pipeline: idle ...\n");
    std::string dongle;
    auto simulator = startSimulator(1, "", dongle);
    std::string port;
    auto host = startHost(dongle, 0, port);
    sleepSeconds(1.0); // past the start-up work
    const std::int64_t start = monotonicNs();
    const CpuReading cpuStart = readCpu(host->pid());
    sleepSeconds(settings.idleSeconds);
    const CpuReading cpuEnd = readCpu(host->pid());
    const double wall = double(monotonicNs() - start) / 1e9;
    host->stop();
    simulator->stop();
    return Idle{cpuPerSecond(cpuStart, cpuEnd, wall, false), cpuPerSecond(cpuStart, cpuEnd, wall, true)};
}

std::string figure(double value, const char* format)
{
    if (std::isnan(value))
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

const char* verdict(bool met)
{
    return met ? "met" : "NOT MET";
}

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five;
    file >> one >> five;
    return one + " " + five;
}

void report(const Settings& settings, const std::vector<Result>& results, const Idle& idle,
            const std::string& loadBefore)
{
    std::printf("\nbench-pipeline: vav-dongle-sim -> vav-sdk-host (hub + SDK server) -> WebSocket clients\n");
    const std::string threads = settings.clientThreads == 0
                                    ? std::string("a thread each")
                                    : std::to_string(settings.clientThreads) + " shared I/O thread(s)";
    std::printf("Each armband streams EMG at 200 Hz and IMU at 50 Hz; every client asks for EMG from every armband.\n"
                "Each run has a fresh simulator and host. Clients: %s, %s.\n",
                threads.c_str(),
                settings.quickAck ? "acknowledging every segment at once (--quick-ack)"
                                  : "the kernel's delayed TCP acknowledgements, as ordinary clients");
    std::printf("Window %.1f s after %.1f s of streaming. Latency: from just before the simulator's write() of the\n"
                "notification to the pty to the client's receipt of the event (CLOCK_MONOTONIC; every event of\n"
                "every client). CPU: of the server process, %% of one core: run time of its threads\n"
                "(/proc/<pid>/task/*/schedstat, ns) and user + system time (/proc/<pid>/stat, %.0f ms ticks).\n",
                settings.seconds, settings.warmupSeconds, cpuTickSeconds() * 1000);
    std::printf("Load average (1 and 5 min) before: %s, after: %s, on %ld CPUs: other work on the machine\n"
                "shows in the latency and CPU figures.\n",
                loadBefore.c_str(), loadAverage().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("Bare: a websocketpp server process sending the same bytes at the same times to as many clients.\n"
                "The armbands pace the load, so throughput is compared as events delivered per CPU-second\n"
                "(the rate the server could carry on one core); ratio = pipeline / bare.\n\n");


    std::printf("Pipeline\n%8s %7s | %8s %8s | %7s %7s %7s %12s | %6s %6s %12s\n", "armbands", "clients",
                "events/s", "offered", "p50 ms", "p99 ms", "max ms", "matched", "CPU%", "(stat)", "events/CPU-s");
    for (const Result& r : results) {
        if (!r.ran) {
            std::printf("%8d %7d | failed: %s\n", r.armbands, r.clients, r.failure.c_str());
            continue;
        }
        const std::string matched =
            std::to_string(r.matched) + (r.unmatched ? "+" + std::to_string(r.unmatched) + "?" : "");
        std::printf("%8d %7d | %8s %8s | %7s %7s %7s %12s | %6s %6s %12s\n", r.armbands, r.clients,
                    figure(r.eventsPerSecond, "%.0f").c_str(), figure(r.offeredPerSecond, "%.0f").c_str(),
                    figure(r.p50Ms, "%.3f").c_str(), figure(r.p99Ms, "%.3f").c_str(), figure(r.maxMs, "%.3f").c_str(),
                    matched.c_str(), figure(r.serverCpu * 100, "%.2f").c_str(),
                    figure(r.serverCpuTicks * 100, "%.1f").c_str(), figure(r.serverEventsPerCpuSecond, "%.0f").c_str());
    }
    std::printf("(matched: events whose write was found, +N? those whose write was not)\n");
    std::printf("\nLatency split at the event's timestamp (taken as the transport decodes the notification;\n"
                "wall clock, us, so each part is good to a few us)\n%8s %7s | %19s %19s | %19s %19s\n",
                "armbands", "clients", "write>transport p50", "p99", "transport>client p50", "p99");
    for (const Result& r : results) {
        if (r.ran)
            std::printf("%8d %7d | %19s %19s | %19s %19s\n", r.armbands, r.clients,
                        figure(r.toTransportP50Ms, "%.3f").c_str(), figure(r.toTransportP99Ms, "%.3f").c_str(),
                        figure(r.afterTransportP50Ms, "%.3f").c_str(), figure(r.afterTransportP99Ms, "%.3f").c_str());
    }
    if (settings.bare) {
        std::printf("\nBare broadcast (latency from handing the message to websocketpp)\n%8s %7s | %8s | %7s %7s %7s | "
                    "%6s %12s | %5s\n",
                    "armbands", "clients", "events/s", "p50 ms", "p99 ms", "max ms", "CPU%", "events/CPU-s", "ratio");
        for (const Result& r : results) {
            if (!r.bareRan)
                continue;
            std::printf("%8d %7d | %8s | %7s %7s %7s | %6s %12s | %5s\n", r.armbands, r.clients,
                        figure(r.bareEventsPerSecond, "%.0f").c_str(), figure(r.bareP50Ms, "%.3f").c_str(),
                        figure(r.bareP99Ms, "%.3f").c_str(), figure(r.bareMaxMs, "%.3f").c_str(),
                        figure(r.bareCpu * 100, "%.2f").c_str(), figure(r.bareEventsPerCpuSecond, "%.0f").c_str(),
                        figure(r.ratio, "%.2f").c_str());
        }
    }
    if (!std::isnan(idle.cpu))
        std::printf("\nIdle, dongle open, no armband, no client, %.1f s: %.3f%% of a core (stat: %.2f%%)\n",
                    settings.idleSeconds, idle.cpu * 100, idle.cpuTicks * 100);

    std::printf("\nTargets\n");
    bool any = false;
    for (const Result& r : results) {
        if (r.ran && r.armbands == 8 && r.clients == 10) {
            std::printf("  p99 latency, 8 armbands, 10 clients: %s ms (target under %.0f ms): %s\n",
                        figure(r.p99Ms, "%.3f").c_str(), kTargetP99Ms, verdict(r.p99Ms < kTargetP99Ms));
            any = true;
        }
    }
    if (!any)
        std::printf("  p99 latency, 8 armbands, 10 clients: not run\n");
    for (const Result& r : results) {
        if (r.ran && !std::isnan(r.ratio))
            std::printf("  throughput vs bare broadcast, %d armband(s), %d client(s): %.3f (target at least %.1f): %s\n",
                        r.armbands, r.clients, r.ratio, kTargetRatio, verdict(r.ratio >= kTargetRatio));
    }
    if (!std::isnan(idle.cpu))
        std::printf("  idle CPU: %.3f%% of a core (target under %.1f%%): %s\n", idle.cpu * 100, kTargetIdlePercent,
                    verdict(idle.cpu * 100 < kTargetIdlePercent));
    std::fflush(stdout);
}

int runBenchmark(const Settings& settings)
{
    char pattern[] = "/tmp/bench-pipeline.XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("bench-pipeline: mkdtemp");
        return 1;
    }
    const std::string directory = pattern;
    int status = 0;
    try {
        const std::string loadBefore = loadAverage();
        const Idle idle = settings.idleSeconds > 0 ? measureIdle(settings) : Idle{};
        std::vector<Result> results;
        for (int armbands : settings.armbands) {
            for (int clientCount : settings.clients)
                results.push_back(runScenario(settings, directory, armbands, clientCount));
        }
        report(settings, results, idle, loadBefore);
        for (const Result& r : results) {
            if (!r.ran)
                status = 1;
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-pipeline: %s\n", error.what());
        status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
    return status;
}

} // namespace
} // namespace vavbench

int main(int argc, char** argv)
{
    using namespace vavbench;
    Settings settings;
    std::string bareScript;
    int bareClients = 0;
    try {
        for (int i = 1; i < argc; ++i) {
            const std::string option = argv[i];
            const auto value = [&]() -> std::string {
                if (i + 1 >= argc)
                    throw std::invalid_argument(option + " needs a value");
                return argv[++i];
            };
            if (option == "--seconds")
                settings.seconds = parseSeconds(value(), 0.5);
            else if (option == "--warmup")
                settings.warmupSeconds = parseSeconds(value(), 0);
            else if (option == "--idle-seconds")
                settings.idleSeconds = parseSeconds(value(), 0);
            else if (option == "--armbands")
                settings.armbands = parseList(value(), 1, 8);
            else if (option == "--clients")
                settings.clients = parseList(value(), 1, 60);
            else if (option == "--client-threads")
                settings.clientThreads = parseList(value(), 0, 64).front();
            else if (option == "--quick-ack")
                settings.quickAck = true;
            else if (option == "--no-bare")
                settings.bare = false;
            else if (option == "--bare-server") // internal: the reference server process
                bareScript = value();
            else if (option == "--bare-clients")
                bareClients = parseList(value(), 1, 1000).front();
            else if (option == "--help" || option == "-h") {
                std::fputs(usage(), stdout);
                return 0;
            } else
                throw std::invalid_argument("unknown option \"" + option + "\"");
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-pipeline: %s\n%s", error.what(), usage());
        return 2;
    }
    if (!bareScript.empty())
        return runBareBroadcast(bareScript, std::max(1, bareClients));
    return runBenchmark(settings);
}
